/*
 * Turns the host part of a URL into its serialized text and host type. A bracketed host is parsed
 * as an IPv6 address and written back in compressed form. An opaque host is only checked for
 * forbidden bytes and percent-encoded. Any other host is percent-decoded, converted to ASCII by
 * domain_to_ascii and, when its last label is a number, reparsed as an IPv4 address. parse_host
 * appends to `out`, and for IPv4 it cuts `out` back to where it started so the dotted address
 * replaces the domain text.
 */
#include "runtime/url/host.hpp"

#include "runtime/url/chars.hpp"
#include "runtime/url/idna.hpp"
#include "runtime/url/percent_encode.hpp"

namespace qel::url::detail {

namespace {

// Larger than any value an IPv4 part may take; number parsing saturates here.
constexpr std::uint64_t kIpv4Saturated = std::uint64_t{1} << 40U;

// The IPv4 number parser. Values above 2^40 saturate, which keeps every comparison against
// the IPv4 limits correct.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) {
    return std::nullopt;
  }
  unsigned radix = 10;
  // The prefix picks the radix: "0x1F" is read in base 16, "017" in base 8 and "17" in base 10. A
  // bare "0x" leaves nothing to read and gives 0.
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (const char c : input) {
    const int digit = hex_value(c);
    // hex_value accepts every hex digit, so the radix check is what rejects "8" in an octal part
    // or "a" in a decimal one.
    if (digit < 0 || static_cast<unsigned>(digit) >= radix) {
      return std::nullopt;
    }
    value = value * radix + static_cast<unsigned>(digit);
    if (value > kIpv4Saturated) {
      value = kIpv4Saturated;
    }
  }
  return value;
}

std::optional<HostType> parse_opaque_host(std::string_view input, std::string& out) {
  for (const char c : input) {
    if (is(c, kForbiddenHost)) {
      return std::nullopt;
    }
  }
  // Forbidden bytes are checked first; an empty host then yields kEmpty and appends nothing.
  if (input.empty()) {
    return HostType::kEmpty;
  }
  append_percent_encoded(out, input, EncodeSet::kC0Control);
  return HostType::kOpaque;
}

}  // namespace

// "example.123", "a.0x1f" and "1.2.3.4." end in a number; "example.com" and "a.0x1g" do not. A
// bare "0x" counts as hex with no digits, so "a.0x" ends in a number.
bool ends_in_number(std::string_view domain) {
  if (!domain.empty() && domain.back() == '.') {
    domain.remove_suffix(1);
  }
  const std::size_t dot = domain.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? domain : domain.substr(dot + 1);
  if (last.empty()) {
    return false;
  }
  bool all_digits = true;
  for (const char c : last) {
    if (!is(c, kDigit)) {
      all_digits = false;
      break;
    }
  }
  if (all_digits) {
    return true;
  }
  if (last.size() < 2 || last[0] != '0' || (last[1] != 'x' && last[1] != 'X')) {
    return false;
  }
  for (const char c : last.substr(2)) {
    if (!is(c, kHexDigit)) {
      return false;
    }
  }
  return true;
}

std::optional<std::uint32_t> parse_ipv4(std::string_view domain) {
  // A single trailing dot is dropped (an empty last part).
  if (!domain.empty() && domain.back() == '.') {
    domain.remove_suffix(1);
  }
  std::array<std::uint64_t, 4> numbers{};
  std::size_t count = 0;
  std::size_t start = 0;
  while (true) {
    if (count == numbers.size()) {
      return std::nullopt;  // more than four parts
    }
    const std::size_t dot = domain.find('.', start);
    // An empty part, as in "1..2", fails in parse_ipv4_number, so the address is refused.
    const std::string_view part = domain.substr(start, dot - start);
    const auto number = parse_ipv4_number(part);
    if (!number) {
      return std::nullopt;
    }
    numbers[count++] = *number;
    if (dot == std::string_view::npos) {
      break;
    }
    start = dot + 1;
  }
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) {
      return std::nullopt;
    }
  }
  const std::uint64_t last = numbers[count - 1];
  // The last part fills the bytes the other parts leave free: with one part it must be below 2^32,
  // with four below 2^8. "1.65536" has two parts, so its limit is 2^24, and it gives 2^24 + 65536,
  // written as 1.1.0.0. Saturated values exceed every limit.
  if (last >= (std::uint64_t{1} << (8U * (5U - count)))) {
    return std::nullopt;
  }
  std::uint64_t address = last;
  for (std::size_t i = 0; i + 1 < count; ++i) {
    address += numbers[i] << (8U * (3U - i));
  }
  return static_cast<std::uint32_t>(address);
}

void append_ipv4(std::string& out, std::uint32_t address) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    const unsigned part = (address >> static_cast<unsigned>(shift)) & 0xFFU;
    if (part >= 100) {
      out.push_back(static_cast<char>('0' + part / 100));
    }
    if (part >= 10) {
      out.push_back(static_cast<char>('0' + (part / 10) % 10));
    }
    out.push_back(static_cast<char>('0' + part % 10));
    if (shift != 0) {
      out.push_back('.');
    }
  }
}

std::optional<Ipv6Address> parse_ipv6(std::string_view input) {
  Ipv6Address address{};
  std::size_t piece_index = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  const std::size_t n = input.size();
  const auto at = [&](std::size_t i) { return i < n ? input[i] : '\0'; };
  const auto eof = [&] { return p >= n; };

  // A leading colon must be doubled; "::" then skips piece 0 and marks compression from piece 1.
  if (at(p) == ':' && !eof()) {
    if (at(p + 1) != ':' || p + 1 >= n) {
      return std::nullopt;
    }
    p += 2;
    ++piece_index;
    compress = piece_index;
  }
  while (!eof()) {
    if (piece_index == 8) {
      return std::nullopt;
    }
    if (input[p] == ':') {
      if (compress) {
        return std::nullopt;
      }
      ++p;
      ++piece_index;
      compress = piece_index;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && !eof() && is(input[p], kHexDigit)) {
      value = value * 0x10 + static_cast<unsigned>(hex_value(input[p]));
      ++p;
      ++length;
    }
    if (!eof() && input[p] == '.') {
      // An IPv4 address in the last two pieces.
      if (length == 0) {
        return std::nullopt;
      }
      // The digits just read as hex are reread in decimal, and the embedded IPv4 needs the last
      // two pieces, so it may start no later than piece 6.
      p -= length;
      if (piece_index > 6) {
        return std::nullopt;
      }
      unsigned numbers_seen = 0;
      while (!eof()) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (input[p] == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (eof() || !is(input[p], kDigit)) {
          return std::nullopt;
        }
        while (!eof() && is(input[p], kDigit)) {
          const auto number = static_cast<unsigned>(input[p] - '0');
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            return std::nullopt;
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) {
            return std::nullopt;
          }
          ++p;
        }
        address[piece_index] =
            static_cast<std::uint16_t>(address[piece_index] * 0x100U + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) {
          ++piece_index;
        }
      }
      if (numbers_seen != 4) {
        return std::nullopt;
      }
      break;
    }
    // A colon must be followed by more input, so "1:" fails, and any byte other than a colon after
    // a piece fails too.
    if (!eof() && input[p] == ':') {
      ++p;
      if (eof()) {
        return std::nullopt;
      }
    } else if (!eof()) {
      return std::nullopt;
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  // For "1::2", the 1 lands in piece 0, compress is 2 and the 2 lands in piece 2; one swap moves
  // it to piece 7, giving 1:0:0:0:0:0:0:2. Without compression, exactly eight pieces are required.
  if (compress) {
    std::size_t swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return std::nullopt;
  }
  return address;
}

void append_ipv6(std::string& out, const Ipv6Address& address) {
  // The first longest run of two or more zero pieces is compressed.
  std::size_t compress = address.size();
  // Starting at 1 means only runs of two or more zeros are compressed; the strict comparison keeps
  // the first of equal runs.
  std::size_t longest = 1;
  for (std::size_t i = 0; i < address.size();) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < address.size() && address[end] == 0) {
      ++end;
    }
    if (end - i > longest) {
      longest = end - i;
      compress = i;
    }
    i = end;
  }
  constexpr std::string_view kHex = "0123456789abcdef";
  for (std::size_t i = 0; i < address.size(); ++i) {
    if (i == compress) {
      // A run at the start writes "::"; anywhere else the previous piece has already written its
      // colon, so one more is enough. A run reaching the end gives output such as "1::".
      out.append(i == 0 ? "::" : ":");
      i += longest - 1;
      continue;
    }
    const unsigned piece = address[i];
    bool started = false;
    // Leading zero nibbles are dropped, but the last nibble is always written, so a zero piece
    // prints as "0".
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (piece >> static_cast<unsigned>(shift)) & 0xFU;
      if (digit != 0 || started || shift == 0) {
        out.push_back(kHex[digit]);
        started = true;
      }
    }
    if (i != 7) {
      out.push_back(':');
    }
  }
}

std::optional<HostType> parse_host(std::string_view input, bool is_opaque, std::string& out) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') {
      return std::nullopt;
    }
    const auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) {
      return std::nullopt;
    }
    out.push_back('[');
    append_ipv6(out, *address);
    out.push_back(']');
    return HostType::kIpv6;
  }
  if (is_opaque) {
    return parse_opaque_host(input, out);
  }

  std::string decoded;
  std::string_view domain = input;
  // Decoding happens only when a '%' is present, so a host without one is passed through as it
  // stands.
  if (input.find('%') != std::string_view::npos) {
    decoded = percent_decode(input);
    domain = decoded;
  }
  const std::size_t start = out.size();
  if (!domain_to_ascii(domain, out)) {
    return std::nullopt;
  }
  // This view points into `out`; it stays valid because `out` is not changed until the IPv4 parse
  // is over.
  const std::string_view ascii(out.data() + start, out.size() - start);
  if (ends_in_number(ascii)) {
    const auto ipv4 = parse_ipv4(ascii);
    if (!ipv4) {
      return std::nullopt;
    }
    out.resize(start);
    append_ipv4(out, *ipv4);
    return HostType::kIpv4;
  }
  return HostType::kDomain;
}

}  // namespace qel::url::detail
