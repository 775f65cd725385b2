// Host parsing and serialisation of the URL Standard: domains, IPv4, IPv6 and opaque hosts.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/url/url.hpp"

namespace qel::url::detail {

// Parses `input` (UTF-8, percent-encoded as it appeared in the URL) as a host and appends its
// serialisation to `out`. `is_opaque` selects the opaque-host rules of non-special URLs.
// Returns the host's kind, or nullopt on failure (then `out` holds partial output to discard).
std::optional<HostType> parse_host(std::string_view input, bool is_opaque, std::string& out);

using Ipv6Address = std::array<std::uint16_t, 8>;

// The IPv6 parser (without the surrounding brackets).
std::optional<Ipv6Address> parse_ipv6(std::string_view input);
// Appends the compressed, lower-case form of `address` (without brackets).
void append_ipv6(std::string& out, const Ipv6Address& address);

// The "ends in a number" checker for an ASCII domain.
bool ends_in_number(std::string_view domain);
// The IPv4 parser for an ASCII domain that ends in a number.
std::optional<std::uint32_t> parse_ipv4(std::string_view domain);
// Appends the dotted-decimal form of `address`.
void append_ipv4(std::string& out, std::uint32_t address);

}  // namespace qel::url::detail
