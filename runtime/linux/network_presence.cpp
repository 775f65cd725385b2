/*
 * Lists the interfaces with getifaddrs and keeps the names of those that are up, running, not
 * loopback and carry an IPv4 or IPv6 address. The result is connected when any name is kept, with
 * the names joined by commas or a reason for reports.
 */
#include "runtime/os/network_presence.hpp"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <set>

namespace qel::runtime {

NetworkPresence network_presence() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    return {false, std::string("the network interfaces cannot be listed: ") +
                       std::strerror(errno)};  // NOLINT(concurrency-mt-unsafe)
  }
  // A set, so an interface listed once per address counts once, and the names come out sorted.
  std::set<std::string> up;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    const auto flags = entry->ifa_flags;
    if (entry->ifa_addr == nullptr || (flags & IFF_LOOPBACK) != 0U || (flags & IFF_UP) == 0U ||
        (flags & IFF_RUNNING) == 0U) {
      continue;
    }
    const auto family = entry->ifa_addr->sa_family;
    if (family == AF_INET || family == AF_INET6) {
      up.insert(entry->ifa_name);
    }
  }
  // The names were copied into the set, so the list can be freed before the report is built from
  // them.
  freeifaddrs(list);
  NetworkPresence presence{!up.empty(), {}};
  for (const auto& name : up) {
    presence.detail += (presence.detail.empty() ? "" : ", ") + name;
  }
  if (up.empty()) {
    presence.detail = "no network interface is up";
  }
  return presence;
}

}  // namespace qel::runtime
