// libFuzzer target: parses random bytes as a URL, alone and against a base, and checks that
// every result serialises to an href that parses back to the same URL, and that the
// components put together give the href.
//
// The input up to its first newline is the base, the rest the URL; the whole input is also
// parsed on its own. (The parser drops newlines, so splitting there costs little coverage.)

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "runtime/url/url.hpp"

namespace {

using qel::url::Url;

[[noreturn]] void fail(const char* what, std::string_view href) {
  std::fprintf(stderr, "%s: \"%.*s\"\n", what, static_cast<int>(href.size()), href.data());
  std::abort();
}

// The serialisation rebuilt from the components.
std::string assemble(const Url& url) {
  std::string out(url.protocol());
  if (url.has_host()) {
    out += "//";
    if (url.has_credentials()) {
      out += url.username();
      if (!url.password().empty()) {
        out += ':';
        out += url.password();
      }
      out += '@';
    }
    out += url.host();
  } else if (!url.has_opaque_path() && url.pathname().starts_with("//")) {
    out += "/.";
  }
  out += url.pathname();
  if (const auto query = url.query()) {
    out += '?';
    out += *query;
  }
  if (const auto fragment = url.fragment()) {
    out += '#';
    out += *fragment;
  }
  return out;
}

void check(const Url& url) {
  const std::string_view href = url.href();
  for (const char c : href) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) {
      fail("href is not printable ASCII", href);
    }
  }
  if (assemble(url) != href) fail("components do not add up to the href", href);
  if (url.port_number() && url.port_number() == qel::url::default_port(url.scheme())) {
    fail("default port kept", href);
  }
  const auto again = qel::url::parse(href);
  if (!again) fail("href does not parse", href);
  if (again->href() != href) fail("href does not parse to itself", href);
  if (again->host_type() != url.host_type() || again->pathname() != url.pathname() ||
      again->has_opaque_path() != url.has_opaque_path() || again->query() != url.query() ||
      again->fragment() != url.fragment()) {
    fail("reparsed components differ", href);
  }
  static_cast<void>(url.origin());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (const auto url = qel::url::parse(input)) check(*url);

  const std::size_t newline = input.find('\n');
  if (newline == std::string_view::npos) return 0;
  const auto base = qel::url::parse(input.substr(0, newline));
  if (!base) return 0;
  if (const auto url = qel::url::parse(input.substr(newline + 1), *base)) check(*url);
  return 0;
}
