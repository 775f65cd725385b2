/*
 * Reports whether any adapter other than loopback is up and has a unicast address. It also lists
 * the friendly names of those adapters. GetAdaptersAddresses is called with a buffer that grows
 * until the adapter list fits.
 */
#include "runtime/os/network_presence.hpp"

// winsock2.h before windows.h, and iphlpapi.h after both.
#include <winsock2.h>

#include <windows.h>

#include <iphlpapi.h>

#include <vector>

#include "runtime/windows/text.hpp"

namespace qel::runtime {

NetworkPresence network_presence() {
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buffer;
  ULONG status = ERROR_BUFFER_OVERFLOW;
  // On ERROR_BUFFER_OVERFLOW the call writes the needed size into `size`, so the next pass resizes
  // to it. If the buffer is still too small after three tries, the status falls through to the
  // error branch.
  for (int attempt = 0; attempt < 3 && status == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buffer.resize(size);
    status = GetAdaptersAddresses(
        AF_UNSPEC, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
        nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
  }
  if (status == ERROR_NO_DATA) {
    return {false, "no network interface is up"};
  }
  if (status != NO_ERROR) {
    return {false, windows::error_text("GetAdaptersAddresses", status)};
  }
  NetworkPresence presence;
  for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter != nullptr;
       adapter = adapter->Next) {
    if (adapter->OperStatus != IfOperStatusUp || adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK ||
        adapter->FirstUnicastAddress == nullptr) {
      continue;
    }
    presence.connected = true;
    auto name = windows::to_utf8(adapter->FriendlyName != nullptr ? adapter->FriendlyName : L"");
    // Names are joined with ", ", for example "Ethernet, Wi-Fi". A name that does not convert to
    // UTF-8 shows as "?".
    presence.detail += (presence.detail.empty() ? "" : ", ") + (name ? *name : std::string("?"));
  }
  if (!presence.connected) {
    presence.detail = "no network interface is up";
  }
  return presence;
}

}  // namespace qel::runtime
