/*
 * Component accessors of Url slice the stored href between offsets the parser records; this file
 * also holds the default-port table and origin serialisation. A null query or fragment is marked
 * kAbsent, so fragment_start and query_or_fragment_start fall back to the next boundary or the
 * buffer end. That gives every slice a real end offset.
 */
#include "runtime/url/url.hpp"

namespace qel::url {

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") {
    return 80;
  }
  if (scheme == "https" || scheme == "wss") {
    return 443;
  }
  if (scheme == "ftp") {
    return 21;
  }
  return std::nullopt;
}

std::uint32_t Url::fragment_start() const noexcept {
  return fragment_start_ != kAbsent ? fragment_start_ : static_cast<std::uint32_t>(buffer_.size());
}

std::uint32_t Url::query_or_fragment_start() const noexcept {
  return query_start_ != kAbsent ? query_start_ : fragment_start();
}

std::string_view Url::username() const noexcept {
  if (!has_host()) {
    return {};
  }
  // The +3 skips ":" and "//". Without credentials username_end_ equals that offset, so the slice
  // is empty.
  return slice(scheme_end_ + 3, username_end_);
}

std::string_view Url::password() const noexcept {
  if (!has_host() || username_end_ >= host_start_ || buffer_[username_end_] != ':') {
    return {};
  }
  // Ends one before host_start_ to leave out the "@".
  return slice(username_end_ + 1, host_start_ - 1);
}

bool Url::has_credentials() const noexcept {
  // Any bytes between "//" and the host mean a username, a password or both, followed by their
  // "@".
  return has_host() && host_start_ > scheme_end_ + 3;
}

std::string_view Url::hostname() const noexcept {
  return slice(host_start_, host_end_);
}

std::string_view Url::host() const noexcept {
  // With a port, path_start_ ends the slice so the ":port" after host_end_ is included.
  return slice(host_start_, port_ != kAbsent ? path_start_ : host_end_);
}

std::string_view Url::port() const noexcept {
  if (port_ == kAbsent) {
    return {};
  }
  return slice(host_end_ + 1, path_start_);
}

std::optional<std::uint16_t> Url::port_number() const noexcept {
  if (port_ == kAbsent) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(port_);
}

std::optional<std::uint16_t> Url::effective_port() const noexcept {
  if (port_ != kAbsent) {
    return static_cast<std::uint16_t>(port_);
  }
  return default_port(scheme());
}

std::string_view Url::pathname() const noexcept {
  return slice(path_start_, query_or_fragment_start());
}

std::string_view Url::search() const noexcept {
  if (query_start_ == kAbsent) {
    return {};
  }
  const std::string_view s = slice(query_start_, fragment_start());
  return s.size() == 1 ? std::string_view{} : s;
}

std::string_view Url::hash() const noexcept {
  if (fragment_start_ == kAbsent) {
    return {};
  }
  const std::string_view s = slice(fragment_start_, static_cast<std::uint32_t>(buffer_.size()));
  return s.size() == 1 ? std::string_view{} : s;
}

std::optional<std::string_view> Url::query() const noexcept {
  if (query_start_ == kAbsent) {
    return std::nullopt;
  }
  return slice(query_start_ + 1, fragment_start());
}

std::optional<std::string_view> Url::fragment() const noexcept {
  if (fragment_start_ == kAbsent) {
    return std::nullopt;
  }
  return slice(fragment_start_ + 1, static_cast<std::uint32_t>(buffer_.size()));
}

std::string Url::origin() const {
  const std::string_view s = scheme();
  if (s == "blob") {
    const auto inner = parse(pathname());
    if (inner && (inner->scheme() == "http" || inner->scheme() == "https")) {
      return inner->origin();
    }
    return "null";
  }
  // Only schemes with a default port get a tuple origin; every other scheme, file included, is
  // "null".
  if (!default_port(s)) {
    return "null";
  }
  std::string out;
  const std::string_view h = host();
  out.reserve(s.size() + 3 + h.size());
  out.append(s);
  out.append("://");
  out.append(h);
  return out;
}

}  // namespace qel::url
