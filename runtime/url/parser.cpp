// The basic URL parser of the URL Standard (without state override).
//
// The parser writes the serialisation straight into the new URL's buffer while it reads the
// input, so that a parse costs one allocation in the common case. The states follow the URL
// Standard; the host and port states are folded into the authority state, which finds the end
// of the authority first and then reads userinfo, host and port from it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/url/chars.hpp"
#include "runtime/url/host.hpp"
#include "runtime/url/percent_encode.hpp"
#include "runtime/url/url.hpp"
#include "runtime/url/utf8.hpp"

namespace qel::url {

namespace {

using detail::EncodeSet;
using detail::is;

// Sentinel that at() returns past the end of the input; real bytes come back as 0 to 255, so it
// never matches one.
constexpr int kEof = -1;
// Inputs above this size fail: offsets are 32-bit and encoding can triple the size.
constexpr std::size_t kMaxInput = std::size_t{1} << 28U;

// Each state handler returns the next state and the loop in run() dispatches on it until kDone or
// kFailure.
enum class State : std::uint8_t {
  kSchemeStart,
  kScheme,
  kNoScheme,
  kSpecialRelativeOrAuthority,
  kPathOrAuthority,
  kRelative,
  kRelativeSlash,
  kSpecialAuthoritySlashes,
  kSpecialAuthorityIgnoreSlashes,
  kAuthority,  // also the host, hostname and port states
  kFile,
  kFileSlash,
  kFileHost,
  kPathStart,
  kPath,
  kOpaquePath,
  kQuery,
  kFragment,
  kDone,
  kFailure,
};

// UINT32_MAX stands for no default port: a parsed port is at most 65535, so it never equals it and
// is always kept for such schemes.
struct SchemeInfo {
  bool special = false;
  bool file = false;
  std::uint32_t default_port = UINT32_MAX;
};

// Switching on the length first limits the work to at most two comparisons. The name must already
// be lower-case: scheme_state lower-cases it before the call, and the other callers pass a scheme
// taken from a parsed URL or "file". Any other scheme gets the non-special defaults.
SchemeInfo scheme_info(std::string_view scheme) {
  switch (scheme.size()) {
    case 2:
      if (scheme == "ws") {
        return {true, false, 80};
      }
      break;
    case 3:
      if (scheme == "wss") {
        return {true, false, 443};
      }
      if (scheme == "ftp") {
        return {true, false, 21};
      }
      break;
    case 4:
      if (scheme == "http") {
        return {true, false, 80};
      }
      if (scheme == "file") {
        return {true, true, UINT32_MAX};
      }
      break;
    case 5:
      if (scheme == "https") {
        return {true, false, 443};
      }
      break;
    default:
      break;
  }
  return {};
}

// A Windows drive letter: an ASCII alpha, then ':' or '|'.
bool is_windows_drive_letter(std::string_view s) {
  // Exactly two bytes: "C|" and "c:" match, "C:/" does not.
  return s.size() == 2 && is(s[0], detail::kAlpha) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is(s[0], detail::kAlpha) && s[1] == ':';
}

// The drive letter must fill the input or be followed by a delimiter: "C:/x" and "C|" match, "C:x"
// does not.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) {
    return false;
  }
  if (s.size() == 2) {
    return true;
  }
  const char third = s[2];
  return third == '/' || third == '\\' || third == '?' || third == '#';
}

// Segments are checked after they are written, so the percent-encoded forms "%2e" and "%2E" count
// as a dot too.
bool is_single_dot(std::string_view s) {
  return s == "." || (s.size() == 3 && s[0] == '%' && s[1] == '2' && (s[2] == 'e' || s[2] == 'E'));
}

// The lengths 2, 4 and 6 cover every mix of "." and "%2e": for example "%2e." has size 4, s[3] is
// '.', and its first three bytes are a single dot.
bool is_double_dot(std::string_view s) {
  switch (s.size()) {
    case 2:
      return s == "..";
    case 4:
      return (s[0] == '.' && is_single_dot(s.substr(1))) ||
             (s[3] == '.' && is_single_dot(s.substr(0, 3)));
    case 6:
      return is_single_dot(s.substr(0, 3)) && is_single_dot(s.substr(3));
    default:
      return false;
  }
}

}  // namespace

// Builds the URL's serialisation in url_.buffer_ in one pass. in_ views either the caller's input
// or storage_, so the input must outlive run(), and a Parser is used where it was constructed, as
// the parse overloads below do.
class Parser {
 public:
  Parser(std::string_view input, const Url* base) : base_(base) {
    // Leading and trailing C0 controls and spaces go; so do tabs and newlines anywhere.
    std::size_t begin = 0;
    std::size_t end = input.size();
    while (begin < end && is(input[begin], detail::kC0OrSpace)) {
      ++begin;
    }
    while (end > begin && is(input[end - 1], detail::kC0OrSpace)) {
      --end;
    }
    input = input.substr(begin, end - begin);
    bool tab_or_newline = false;
    bool non_ascii = false;
    for (const char c : input) {
      tab_or_newline |= c == '\t' || c == '\n' || c == '\r';
      non_ascii |= static_cast<unsigned char>(c) >= 0x80;
    }
    // A cleaned copy is made only when tabs, newlines or invalid UTF-8 are present; otherwise in_
    // views the trimmed input without allocating.
    if (tab_or_newline || (non_ascii && !is_valid_utf8(input))) {
      storage_.reserve(input.size());
      detail::append_sanitized_utf8(storage_, input, true);
      input = storage_;
    }
    in_ = input;
  }

  std::optional<Url> run();

 private:
  // Lets the states look ahead, as at(p + 1), without checking bounds first.
  int at(std::size_t i) const { return i < in_.size() ? static_cast<unsigned char>(in_[i]) : kEof; }
  std::string& out() { return url_.buffer_; }
  // Offsets into the buffer are kept as 32-bit values; run() refuses inputs over kMaxInput so that
  // they fit.
  std::uint32_t size32() const { return static_cast<std::uint32_t>(url_.buffer_.size()); }

  void set_scheme(std::string_view scheme, const SchemeInfo& info);
  void set_no_host();
  void copy_base_authority();
  void copy_base_path();
  void copy_base_query();
  void begin_path() { url_.path_start_ = size32(); }
  void finish_path();
  void shorten_path();
  // query_start_ records the offset of the '?' itself, so a copied query range includes it;
  // start_fragment does the same for '#'.
  void start_query() {
    url_.query_start_ = size32();
    out().push_back('?');
  }
  void start_fragment() {
    url_.fragment_start_ = size32();
    out().push_back('#');
  }

  State scheme_state(std::size_t& p);
  State no_scheme_state(std::size_t& p);
  State relative_state(std::size_t& p);
  State relative_slash_state(std::size_t& p);
  State authority_state(std::size_t& p);
  State file_state(std::size_t& p);
  State file_slash_state(std::size_t& p);
  State file_host_state(std::size_t& p);
  State path_start_state(std::size_t& p);
  State path_state(std::size_t& p);
  State opaque_path_state(std::size_t& p);
  State query_state(std::size_t& p);
  void fragment_state(std::size_t p);

  const Url* base_;
  std::string storage_;
  std::string_view in_;
  Url url_;
  bool is_file_ = false;
  std::uint32_t default_port_ = UINT32_MAX;
  // Start of the path segment being read, its "/" included; open_segment_ says one is open.
  std::size_t segment_start_ = 0;
  bool open_segment_ = false;
};

// Replaces the whole buffer with "scheme:", discarding anything written before, and resets the
// host offsets.
void Parser::set_scheme(std::string_view scheme, const SchemeInfo& info) {
  out().assign(scheme);
  out().push_back(':');
  url_.scheme_end_ = static_cast<std::uint32_t>(scheme.size());
  url_.special_ = info.special;
  is_file_ = info.file;
  default_port_ = info.default_port;
  set_no_host();
}

// Every offset collapses to just after the ':': for "foo:" scheme_end_ is 3 and the username, host
// and path all start at 4, giving empty ranges.
void Parser::set_no_host() {
  url_.host_type_ = HostType::kNone;
  url_.username_end_ = url_.host_start_ = url_.host_end_ = url_.scheme_end_ + 1;
  url_.port_ = Url::kAbsent;
  url_.path_start_ = url_.scheme_end_ + 1;
}

// The URL takes the base's scheme, credentials, host and port.
void Parser::copy_base_authority() {
  // Overwrites the buffer with the base's bytes up to its path, or only "scheme:" when the base
  // has no host. is_file_ and default_port_ are derived again from the base scheme so that later
  // port and drive-letter checks follow it.
  const Url& base = *base_;
  const std::uint32_t end = base.has_host() ? base.path_start_ : base.scheme_end_ + 1;
  out().assign(base.buffer_, 0, end);
  url_.scheme_end_ = base.scheme_end_;
  url_.username_end_ = base.username_end_;
  url_.host_start_ = base.host_start_;
  url_.host_end_ = base.host_end_;
  url_.port_ = base.port_;
  url_.host_type_ = base.host_type_;
  url_.special_ = base.special_;
  url_.path_start_ = end;
  const SchemeInfo info = scheme_info(base.scheme());
  is_file_ = info.file;
  default_port_ = info.default_port;
}

// Appends the base's path, without the "/." that its serialisation may carry.
void Parser::copy_base_path() {
  // finish_path moves path_start_ past any "/." it inserts, so this range starting at path_start_
  // leaves the "/." out.
  const Url& base = *base_;
  out().append(base.buffer_, base.path_start_, base.query_or_fragment_start() - base.path_start_);
}

// The copied range starts at the base's '?' and stops before its fragment; with no base query
// nothing is written.
void Parser::copy_base_query() {
  const Url& base = *base_;
  if (base.query_start_ == Url::kAbsent) {
    return;
  }
  url_.query_start_ = size32();
  out().append(base.buffer_, base.query_start_, base.fragment_start() - base.query_start_);
}

// A URL without a host whose path starts with an empty segment gets "/." before the path, so
// that the serialisation does not read as one with a host.
void Parser::finish_path() {
  if (url_.host_type_ != HostType::kNone || url_.opaque_path_) {
    return;
  }
  const std::string& s = out();
  const std::size_t start = url_.path_start_;
  if (s.size() - start >= 2 && s[start] == '/' && s[start + 1] == '/') {
    out().insert(start, "/.");
    url_.path_start_ += 2;
  }
}

// Drops the last segment by cutting at the last '/'. rfind scans the whole buffer, so a '/' found
// before path_start_ (as in "//" of the authority) means the path is empty and nothing is cut.
// "/a/b" becomes "/a"; a file path that is just "/C:" is kept.
void Parser::shorten_path() {
  std::string& s = out();
  const std::size_t start = url_.path_start_;
  if (is_file_ && s.size() - start == 3 && s[start] == '/' &&
      is_normalized_windows_drive_letter(std::string_view(s).substr(start + 1))) {
    return;
  }
  const std::size_t slash = s.rfind('/');
  if (slash != std::string::npos && slash >= start) {
    s.resize(slash);
  }
}

// https://url.spec.whatwg.org/#scheme-state
State Parser::scheme_state(std::size_t& p) {
  // Collects scheme characters and requires a ':' after them; "a+b:x" qualifies, "ab/c:" does not.
  std::size_t end = p;
  while (end < in_.size() && is(in_[end], detail::kSchemeChar)) {
    ++end;
  }
  if (at(end) != ':') {
    // Not a scheme after all: read the input again as relative.
    p = 0;
    return State::kNoScheme;
  }
  std::string& s = out();
  s.clear();
  for (std::size_t i = p; i < end; ++i) {
    s.push_back(detail::to_lower_ascii(in_[i]));
  }
  // scheme_info runs before ':' is appended, while this view still covers exactly the lower-cased
  // scheme and the append cannot have moved the buffer.
  const std::string_view scheme(s);
  const SchemeInfo info = scheme_info(scheme);
  url_.scheme_end_ = static_cast<std::uint32_t>(end - p);
  s.push_back(':');
  url_.special_ = info.special;
  is_file_ = info.file;
  default_port_ = info.default_port;
  set_no_host();
  p = end + 1;
  if (is_file_) {
    return State::kFile;
  }
  if (info.special) {
    if (base_ != nullptr && base_->scheme() == url_.scheme()) {
      return State::kSpecialRelativeOrAuthority;
    }
    return State::kSpecialAuthoritySlashes;
  }
  // A non-special scheme followed by '/' may still have an authority; anything else, as in
  // "mailto:x", is an opaque path with no segments.
  if (at(p) == '/') {
    ++p;
    return State::kPathOrAuthority;
  }
  url_.opaque_path_ = true;
  begin_path();
  return State::kOpaquePath;
}

// https://url.spec.whatwg.org/#no-scheme-state
State Parser::no_scheme_state(std::size_t& p) {
  const int c = at(p);
  // Without a base nothing can be resolved; against an opaque-path base only a fragment-only input
  // works.
  if (base_ == nullptr || (base_->opaque_path_ && c != '#')) {
    return State::kFailure;
  }
  if (base_->opaque_path_) {
    // Same URL as the base with a new fragment.
    const Url& base = *base_;
    // Example: base "mailto:x#a" and input "#b" give "mailto:x#b": the base is copied, its
    // fragment is cut off, and a new one is started.
    url_ = base;
    out().resize(base.fragment_start());
    url_.fragment_start_ = Url::kAbsent;
    start_fragment();
    ++p;
    return State::kFragment;
  }
  const SchemeInfo info = scheme_info(base_->scheme());
  return info.file ? State::kFile : State::kRelative;
}

// https://url.spec.whatwg.org/#relative-state
State Parser::relative_state(std::size_t& p) {
  const int c = at(p);
  const Url& base = *base_;
  if (c == '/' || (base.special_ && c == '\\')) {
    const std::string_view scheme = base.scheme();
    set_scheme(scheme, scheme_info(scheme));
    ++p;
    return State::kRelativeSlash;
  }
  copy_base_authority();
  copy_base_path();
  if (c == '?') {
    finish_path();
    start_query();
    ++p;
    return State::kQuery;
  }
  if (c == '#') {
    finish_path();
    copy_base_query();
    start_fragment();
    ++p;
    return State::kFragment;
  }
  if (c != kEof) {
    shorten_path();
    return State::kPath;
  }
  finish_path();
  copy_base_query();
  return State::kDone;
}

// https://url.spec.whatwg.org/#relative-slash-state
State Parser::relative_slash_state(std::size_t& p) {
  const int c = at(p);
  if (url_.special_ && (c == '/' || c == '\\')) {
    ++p;
    return State::kSpecialAuthorityIgnoreSlashes;
  }
  if (c == '/') {
    ++p;
    return State::kAuthority;
  }
  copy_base_authority();
  return State::kPath;
}

// https://url.spec.whatwg.org/#authority-state (with #host-state and #port-state)
State Parser::authority_state(std::size_t& p) {
  // The authority ends at the first delimiter; the last '@' before it splits off the userinfo, so
  // "a@b@host" has the userinfo "a@b" and the host "host".
  const bool special = url_.special_;
  std::size_t end = p;
  std::size_t last_at = std::string_view::npos;
  for (; end < in_.size(); ++end) {
    const char c = in_[end];
    if (c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
      break;
    }
    if (c == '@') {
      last_at = end;
    }
  }
  std::string& s = out();
  s.append("//");
  std::size_t host_begin = p;
  if (last_at != std::string_view::npos) {
    // Userinfo: everything before the last "@", split at its first ":".
    const std::string_view userinfo = in_.substr(p, last_at - p);
    const std::size_t colon = userinfo.find(':');
    detail::append_percent_encoded(s, userinfo.substr(0, colon), EncodeSet::kUserinfo);
    url_.username_end_ = size32();
    // A password is written only when it is non-empty, so "u:@h" serialises as "u@h".
    if (colon != std::string_view::npos && colon + 1 < userinfo.size()) {
      s.push_back(':');
      detail::append_percent_encoded(s, userinfo.substr(colon + 1), EncodeSet::kUserinfo);
    }
    if (s.size() > url_.scheme_end_ + 3U) {
      s.push_back('@');
    }
    host_begin = last_at + 1;
    if (host_begin == end) {
      return State::kFailure;  // credentials without a host
    }
  } else {
    url_.username_end_ = size32();
  }
  url_.host_start_ = size32();

  // Host, then an optional port after a ":" outside brackets.
  std::size_t colon = std::string_view::npos;
  // Colons inside brackets belong to an IPv6 address, so "[::1]:8080" splits at the colon after
  // ']'.
  bool inside_brackets = false;
  for (std::size_t i = host_begin; i < end; ++i) {
    const char c = in_[i];
    if (c == '[') {
      inside_brackets = true;
    } else if (c == ']') {
      inside_brackets = false;
    } else if (c == ':' && !inside_brackets) {
      colon = i;
      break;
    }
  }
  const std::size_t host_end = colon == std::string_view::npos ? end : colon;
  const std::string_view host_text = in_.substr(host_begin, host_end - host_begin);
  if (host_text.empty() && (special || colon != std::string_view::npos)) {
    return State::kFailure;
  }
  // Non-special URLs get the opaque-host rules. On failure the partial host output is never used,
  // because the whole parse fails.
  const auto host_type = detail::parse_host(host_text, !special, s);
  if (!host_type) {
    return State::kFailure;
  }
  url_.host_type_ = *host_type;
  url_.host_end_ = size32();

  if (colon != std::string_view::npos) {
    std::uint32_t port = 0;
    bool any_digit = false;
    // Overflow is checked after every digit, so the value never exceeds 65535 before the next
    // multiplication; "65536" fails at its last digit. "h:" with no digits keeps no port, and
    // "0080" counts as 80.
    for (std::size_t i = colon + 1; i < end; ++i) {
      const char c = in_[i];
      if (!is(c, detail::kDigit)) {
        return State::kFailure;
      }
      port = port * 10 + static_cast<std::uint32_t>(c - '0');
      if (port > 65535) {
        return State::kFailure;
      }
      any_digit = true;
    }
    if (any_digit && port != default_port_) {
      url_.port_ = port;
      s.push_back(':');
      // Digits come out least significant first and are written back in reverse; five places cover
      // 65535.
      char digits[5];
      std::size_t count = 0;
      do {
        digits[count++] = static_cast<char>('0' + port % 10);
        port /= 10;
      } while (port != 0);
      while (count > 0) {
        s.push_back(digits[--count]);
      }
    }
  }
  begin_path();
  // p stays on the delimiter that ended the authority, or at the end of the input, for the path
  // start state.
  p = end;
  return State::kPathStart;
}

// https://url.spec.whatwg.org/#file-state
State Parser::file_state(std::size_t& p) {
  const int c = at(p);
  set_scheme("file", SchemeInfo{true, true, UINT32_MAX});
  out().append("//");
  url_.host_type_ = HostType::kEmpty;
  url_.username_end_ = url_.host_start_ = url_.host_end_ = url_.path_start_ = size32();
  if (c == '/' || c == '\\') {
    ++p;
    return State::kFileSlash;
  }
  if (base_ == nullptr || !scheme_info(base_->scheme()).file) {
    return State::kPath;
  }
  copy_base_authority();
  if (c == '?') {
    copy_base_path();
    start_query();
    ++p;
    return State::kQuery;
  }
  if (c == '#') {
    copy_base_path();
    copy_base_query();
    start_fragment();
    ++p;
    return State::kFragment;
  }
  if (c != kEof) {
    if (!starts_with_windows_drive_letter(in_.substr(p))) {
      copy_base_path();
      shorten_path();
    }
    return State::kPath;
  }
  copy_base_path();
  copy_base_query();
  return State::kDone;
}

// https://url.spec.whatwg.org/#file-slash-state
State Parser::file_slash_state(std::size_t& p) {
  const int c = at(p);
  if (c == '/' || c == '\\') {
    ++p;
    return State::kFileHost;
  }
  if (base_ != nullptr && scheme_info(base_->scheme()).file) {
    copy_base_authority();
    const std::string_view base_path = base_->pathname();
    if (!starts_with_windows_drive_letter(in_.substr(p)) && base_path.size() >= 3 &&
        is_normalized_windows_drive_letter(base_path.substr(1, 2)) &&
        (base_path.size() == 3 || base_path[3] == '/')) {
      out().append(base_path.substr(0, 3));
    }
  }
  return State::kPath;
}

// https://url.spec.whatwg.org/#file-host-state
State Parser::file_host_state(std::size_t& p) {
  std::size_t end = p;
  while (end < in_.size()) {
    const char c = in_[end];
    if (c == '/' || c == '\\' || c == '?' || c == '#') {
      break;
    }
    ++end;
  }
  const std::string_view buffer = in_.substr(p, end - p);
  p = end;
  if (is_windows_drive_letter(buffer)) {
    // "file://C|/": the drive letter is the first path segment, not a host.
    segment_start_ = out().size();
    out().push_back('/');
    out().append(buffer);
    open_segment_ = true;
    return State::kPath;
  }
  if (!buffer.empty()) {
    std::string& s = out();
    const auto host_type = detail::parse_host(buffer, false, s);
    if (!host_type) {
      return State::kFailure;
    }
    // The comparison uses the serialised host. "localhost" is removed, leaving the empty host that
    // file_state set up.
    if (std::string_view(s).substr(url_.host_start_) == "localhost") {
      s.resize(url_.host_start_);
    } else {
      url_.host_type_ = *host_type;
    }
    url_.host_end_ = size32();
  }
  begin_path();
  return State::kPathStart;
}

// https://url.spec.whatwg.org/#path-start-state
State Parser::path_start_state(std::size_t& p) {
  const int c = at(p);
  if (url_.special_) {
    if (c == '/' || c == '\\') {
      ++p;
    }
    return State::kPath;
  }
  if (c == '?') {
    start_query();
    ++p;
    return State::kQuery;
  }
  if (c == '#') {
    start_fragment();
    ++p;
    return State::kFragment;
  }
  if (c != kEof) {
    if (c == '/') {
      ++p;
    }
    return State::kPath;
  }
  return State::kDone;
}

// https://url.spec.whatwg.org/#path-state
State Parser::path_state(std::size_t& p) {
  std::string& s = out();
  const bool special = url_.special_;
  const std::size_t n = in_.size();
  while (true) {
    // Each segment starts with its '/' at segment_start_; the segment is tested from the output
    // buffer, so dot checks see the percent-encoded bytes.
    if (!open_segment_) {
      segment_start_ = s.size();
      s.push_back('/');
      open_segment_ = true;
    }
    // Read up to the end of the segment.
    std::size_t run = p;
    while (p < n) {
      const char c = in_[p];
      if (c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
        break;
      }
      // Bytes outside the encode set are copied in runs; only bytes in the set are percent-encoded
      // one by one.
      if (detail::in_encode_set(static_cast<unsigned char>(c), EncodeSet::kPath)) {
        s.append(in_.substr(run, p - run));
        detail::append_percent_encoded_byte(s, static_cast<unsigned char>(c));
        run = p + 1;
      }
      ++p;
    }
    s.append(in_.substr(run, p - run));
    const int c = at(p);
    const bool slash = c == '/' || (special && c == '\\');
    const std::string_view segment = std::string_view(s).substr(segment_start_ + 1);
    // ".." removes itself and the segment before it; at the end of the path a '/' is put back:
    // "/a/b/.." becomes "/a/", and "/a/./b" becomes "/a/b".
    if (is_double_dot(segment)) {
      s.resize(segment_start_);
      shorten_path();
      if (!slash) {
        s.push_back('/');
      }
    } else if (is_single_dot(segment)) {
      s.resize(segment_start_);
      if (!slash) {
        s.push_back('/');
      }
    } else if (is_file_ && segment_start_ == url_.path_start_ && is_windows_drive_letter(segment)) {
      s[segment_start_ + 2] = ':';
    }
    open_segment_ = false;
    if (slash) {
      ++p;
      continue;
    }
    finish_path();
    if (c == '?') {
      start_query();
      ++p;
      return State::kQuery;
    }
    if (c == '#') {
      start_fragment();
      ++p;
      return State::kFragment;
    }
    return State::kDone;
  }
}

// https://url.spec.whatwg.org/#cannot-be-a-base-url-path-state
State Parser::opaque_path_state(std::size_t& p) {
  // An opaque path has no segments and no dot handling; bytes in the C0 control set are
  // percent-encoded and everything else is copied.
  std::string& s = out();
  const std::size_t n = in_.size();
  for (; p < n; ++p) {
    const char c = in_[p];
    if (c == '?') {
      start_query();
      ++p;
      return State::kQuery;
    }
    if (c == '#') {
      start_fragment();
      ++p;
      return State::kFragment;
    }
    if (c == ' ') {
      // A space right before the query or fragment is encoded so that it survives a reparse.
      const int next = at(p + 1);
      // Example: "data:a b ?x" keeps the first space but writes "a b%20" before the query.
      if (next == '?' || next == '#') {
        s.append("%20");
      } else {
        s.push_back(' ');
      }
    } else if (detail::in_encode_set(static_cast<unsigned char>(c), EncodeSet::kC0Control)) {
      detail::append_percent_encoded_byte(s, static_cast<unsigned char>(c));
    } else {
      s.push_back(c);
    }
  }
  return State::kDone;
}

// https://url.spec.whatwg.org/#query-state
State Parser::query_state(std::size_t& p) {
  // The query runs to the first '#'; the '?' is already written by start_query, and special
  // schemes use their own encode set.
  std::size_t end = in_.find('#', p);
  if (end == std::string_view::npos) {
    end = in_.size();
  }
  detail::append_percent_encoded(out(), in_.substr(p, end - p),
                                 url_.special_ ? EncodeSet::kSpecialQuery : EncodeSet::kQuery);
  p = end;
  if (end == in_.size()) {
    return State::kDone;
  }
  start_fragment();
  ++p;
  return State::kFragment;
}

// https://url.spec.whatwg.org/#fragment-state
void Parser::fragment_state(std::size_t p) {
  // Everything after the '#' belongs to the fragment, even further '#' characters.
  detail::append_percent_encoded(out(), in_.substr(p), EncodeSet::kFragment);
}

std::optional<Url> Parser::run() {
  if (in_.size() > kMaxInput) {
    return std::nullopt;
  }
  // Reserving for the input plus the base, with a little room, means the common parse allocates
  // once.
  out().reserve(in_.size() + (base_ != nullptr ? base_->buffer_.size() : 0) + 8);
  std::size_t p = 0;
  State state = State::kSchemeStart;
  while (true) {
    switch (state) {
      case State::kSchemeStart:
        // https://url.spec.whatwg.org/#scheme-start-state
        state = p < in_.size() && is(in_[p], detail::kAlpha) ? State::kScheme : State::kNoScheme;
        break;
      case State::kScheme:
        state = scheme_state(p);
        break;
      case State::kNoScheme:
        state = no_scheme_state(p);
        break;
      case State::kSpecialRelativeOrAuthority:
        // https://url.spec.whatwg.org/#special-relative-or-authority-state
        if (at(p) == '/' && at(p + 1) == '/') {
          p += 2;
          state = State::kSpecialAuthorityIgnoreSlashes;
        } else {
          state = State::kRelative;
        }
        break;
      case State::kPathOrAuthority:
        // https://url.spec.whatwg.org/#path-or-authority-state
        if (at(p) == '/') {
          ++p;
          state = State::kAuthority;
        } else {
          begin_path();
          state = State::kPath;
        }
        break;
      case State::kRelative:
        state = relative_state(p);
        break;
      case State::kRelativeSlash:
        state = relative_slash_state(p);
        break;
      case State::kSpecialAuthoritySlashes:
        // https://url.spec.whatwg.org/#special-authority-slashes-state
        if (at(p) == '/' && at(p + 1) == '/') {
          p += 2;
        }
        state = State::kSpecialAuthorityIgnoreSlashes;
        break;
      case State::kSpecialAuthorityIgnoreSlashes:
        // https://url.spec.whatwg.org/#special-authority-ignore-slashes-state
        while (at(p) == '/' || at(p) == '\\') {
          ++p;
        }
        state = State::kAuthority;
        break;
      case State::kAuthority:
        state = authority_state(p);
        break;
      case State::kFile:
        state = file_state(p);
        break;
      case State::kFileSlash:
        state = file_slash_state(p);
        break;
      case State::kFileHost:
        state = file_host_state(p);
        break;
      case State::kPathStart:
        state = path_start_state(p);
        break;
      case State::kPath:
        state = path_state(p);
        break;
      case State::kOpaquePath:
        state = opaque_path_state(p);
        break;
      case State::kQuery:
        state = query_state(p);
        break;
      case State::kFragment:
        fragment_state(p);
        state = State::kDone;
        break;
      case State::kDone:
        return std::move(url_);
      case State::kFailure:
        return std::nullopt;
    }
  }
}

std::optional<Url> parse(std::string_view input) {
  return Parser(input, nullptr).run();
}

std::optional<Url> parse(std::string_view input, const Url& base) {
  return Parser(input, &base).run();
}

// The base string is parsed first, and a base that fails to parse fails the whole call; the parsed
// base lives until the relative parse returns.
std::optional<Url> parse(std::string_view input, std::string_view base) {
  const auto base_url = parse(base);
  if (!base_url) {
    return std::nullopt;
  }
  return parse(input, *base_url);
}

}  // namespace qel::url
