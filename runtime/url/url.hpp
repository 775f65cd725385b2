// URLs as the WHATWG URL Standard parses and serialises them.
//
// A Url holds its serialisation (href) in one string and the component boundaries as offsets
// into it; every accessor returns a view into that string. Parsing never throws: a failure is
// an empty optional.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qel::url {

// What a URL's host is. kNone is the null host (no "//" in the serialisation).
enum class HostType : std::uint8_t { kNone, kDomain, kIpv4, kIpv6, kOpaque, kEmpty };

class Url;

// The basic URL parser: parses `input` (UTF-8; invalid sequences are read as U+FFFD) as an
// absolute URL, or relative to `base` when given.
std::optional<Url> parse(std::string_view input);
std::optional<Url> parse(std::string_view input, const Url& base);
// Parses `base` first; fails when either fails.
std::optional<Url> parse(std::string_view input, std::string_view base);

// The default port of a special scheme ("http" 80, "https" 443, "ws" 80, "wss" 443,
// "ftp" 21), nullopt for any other scheme including "file".
std::optional<std::uint16_t> default_port(std::string_view scheme);

class Url {
 public:
  // The serialisations of the URL Standard's API, by the same names.
  std::string_view href() const noexcept { return buffer_; }
  std::string_view protocol() const noexcept { return slice(0, scheme_end_ + 1); }
  std::string_view username() const noexcept;
  std::string_view password() const noexcept;
  std::string_view host() const noexcept;      // hostname, then ":" and the port if any
  std::string_view hostname() const noexcept;  // "" for a null host
  std::string_view port() const noexcept;      // "" for a null port
  std::string_view pathname() const noexcept;
  std::string_view search() const noexcept;  // "" for a null or empty query, else "?..."
  std::string_view hash() const noexcept;    // "" for a null or empty fragment, else "#..."
  // The serialised origin: "scheme://host[:port]" for http, https, ws, wss and ftp, the inner
  // URL's origin for a blob URL of http, https or file, and "null" for the rest.
  std::string origin() const;

  // Components as the URL record has them.
  std::string_view scheme() const noexcept { return slice(0, scheme_end_); }
  HostType host_type() const noexcept { return host_type_; }
  bool has_host() const noexcept { return host_type_ != HostType::kNone; }
  std::optional<std::uint16_t> port_number() const noexcept;
  // The port, or the scheme's default port when the URL has none.
  std::optional<std::uint16_t> effective_port() const noexcept;
  std::optional<std::string_view> query() const noexcept;     // without the "?"
  std::optional<std::string_view> fragment() const noexcept;  // without the "#"
  bool has_opaque_path() const noexcept { return opaque_path_; }
  bool is_special() const noexcept { return special_; }
  bool has_credentials() const noexcept;
  // href without the fragment and its "#".
  std::string_view href_without_fragment() const noexcept { return slice(0, fragment_start()); }

  friend bool operator==(const Url& a, const Url& b) noexcept { return a.buffer_ == b.buffer_; }

 private:
  friend class Parser;
  static constexpr std::uint32_t kAbsent = UINT32_MAX;

  Url() = default;
  std::string_view slice(std::uint32_t begin, std::uint32_t end) const noexcept {
    return std::string_view(buffer_).substr(begin, end - begin);
  }
  std::uint32_t query_or_fragment_start() const noexcept;
  std::uint32_t fragment_start() const noexcept;

  // scheme ":" ["//" [username [":" password] "@"] host [":" port]] ["/."] path
  // ["?" query] ["#" fragment]
  std::string buffer_;
  std::uint32_t scheme_end_ = 0;            // the ":" after the scheme
  std::uint32_t username_end_ = 0;          // username is [scheme_end_ + 3, username_end_)
  std::uint32_t host_start_ = 0;            // after the "@" when there are credentials
  std::uint32_t host_end_ = 0;              // a ":" and the port follow when there is a port
  std::uint32_t path_start_ = 0;            // after the "/." that keeps "//" from reading as a host
  std::uint32_t query_start_ = kAbsent;     // the "?", when the query is not null
  std::uint32_t fragment_start_ = kAbsent;  // the "#", when the fragment is not null
  std::uint32_t port_ = kAbsent;            // 0..65535, or kAbsent
  HostType host_type_ = HostType::kNone;
  bool special_ = false;
  bool opaque_path_ = false;
};

}  // namespace qel::url
