// Whether the machine has a network at all: an interface other than loopback that is up and
// has an address. Says nothing about reaching any particular host.
#pragma once

#include <string>

namespace qel::runtime {

struct NetworkPresence {
  bool connected = false;
  // The interfaces counted ("wlan0, eth0"), or why there are none, for reports.
  std::string detail;
};

NetworkPresence network_presence();

}  // namespace qel::runtime
