// The engine's requests for the shell's asset host, answered from the built-in assets: the
// engine never takes such a request to the network, where any local program could answer
// for the shell (the host is a *.localhost name, which resolves to the loopback address).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "runtime/app/backend.hpp"

namespace qel::runtime::webview2 {

// What the engine filters for the asset host: every address that names it, whatever comes
// before or after; the handler sorts out other hosts that merely contain the name.
std::wstring asset_filter(std::string_view asset_host);

struct AssetResponse {
  int status = 200;
  std::wstring reason;
  std::wstring headers;  // "Name: value" lines joined by CRLF
  std::string body;
};

// The answer to a request for `uri`: the built-in asset of http://<asset_host>/<path>, a 404
// for any other address on the asset host (another scheme or port, credentials, a missing
// asset), nothing for an address of another host.
std::optional<AssetResponse> answer_asset_request(std::string_view uri, std::string_view asset_host,
                                                  BackendHost& host);

}  // namespace qel::runtime::webview2
