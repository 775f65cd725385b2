// Which addresses the shell shows, hands to the system, or refuses. Every decision works on
// URLs parsed by the URL Standard and compares bytes exactly.
#pragma once

#include <array>
#include <string_view>

#include "runtime/app/config.hpp"
#include "runtime/url/url.hpp"

namespace qel::app {

enum class UrlClass { kInApp, kExternal, kRefused };

// Apple's web sign-in service: a new window for one of these over https opens a sign-in popup.
inline constexpr std::array<std::string_view, 3> kSignInHosts{
    "appleid.apple.com", "idmsa.apple.com", "authorize.music.apple.com"};

inline constexpr std::string_view kPrintPathPrefix = "/print/";

// The origins a classification needs, taken from the configuration.
struct PolicyOrigins {
  std::string_view hosted_host;
  std::string_view asset_scheme;  // custom-scheme form of the local asset origin
  std::string_view asset_host;    // http form of the local asset origin
  // Whether the engine itself answers the http form of the asset origin (so that no server
  // on the network can). Only then is that form in-app.
  bool engine_serves_asset_host = false;

  static PolicyOrigins from(const runtime::OriginConfig& origins);
};

UrlClass classify_url(const url::Url& url, const PolicyOrigins& origins);

}  // namespace qel::app
