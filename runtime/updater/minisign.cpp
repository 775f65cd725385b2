/*
 * Parses minisign public keys and signatures, each given as base64 of the minisign text, and
 * checks data against them with libsodium's Ed25519. Each text is decoded from its outer base64,
 * split into lines and checked for its comment prefixes. Its inner base64 lines are then decoded
 * into fixed layouts: two algorithm bytes, the key id from offset 2, and the key or signature from
 * offset 10. Verification checks the key id, then the signature over the data or its BLAKE2b-512
 * hash, then the global signature over the signature and trusted comment.
 */
#include "runtime/updater/minisign.hpp"

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <optional>
#include <vector>

#include <sodium.h>

#include "runtime/updater/blake2b.hpp"

namespace qel::runtime::updater::minisign {

namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// libsodium must be initialised once before use; sodium_init is safe to call repeatedly,
// the once-flag only spares the repeated calls.
bool sodium_ready() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] { ready = sodium_init() >= 0; });
  return ready;
}

// Standard base64 with padding. `ignore` names characters skipped between the others (the
// outer encoding may be wrapped into lines); the lines inside minisign texts are strict.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text,
                                                       const char* ignore = nullptr) {
  // Three bytes per four characters plus slack: 8 characters leave room for 9 bytes but decode to
  // at most 6. Skipped characters only lengthen the text, so the buffer stays large enough.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), ignore, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

std::optional<std::string> decode_base64_text(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n";
  const std::size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) {
    return std::nullopt;
  }
  // Surrounding whitespace is trimmed here, and line breaks inside are skipped by the decoder; a
  // text of whitespace alone has already failed above.
  text = text.substr(first, text.find_last_not_of(kSpace) - first + 1);
  auto bytes = decode_base64(text, " \t\r\n");
  if (!bytes) {
    return std::nullopt;
  }
  return std::string(bytes->begin(), bytes->end());
}

// Splits at line feeds; a carriage return before a line feed belongs to the line break. A
// final line feed ends the last line rather than starting an empty one.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    // E.g. "a\r\nb\n" gives "a" and "b", and an empty text gives no lines.
    if (line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    lines.push_back(line);
    if (lf == std::string_view::npos) {
      break;
    }
    text.remove_prefix(lf + 1);
  }
  return lines;
}

template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& out, const std::vector<std::uint8_t>& in,
               std::size_t offset) {
  std::copy_n(in.begin() + static_cast<std::ptrdiff_t>(offset), N, out.begin());
}

}  // namespace

std::string key_id_hex(const KeyId& id) {
  // minisign stores the id little-endian and prints it as a 64-bit number.
  static constexpr std::string_view kDigits = "0123456789ABCDEF";
  std::string out;
  // The bytes are printed last first, two upper-case hex digits each, so a last byte of 0x0F puts
  // "0F" at the front.
  for (auto it = id.rbegin(); it != id.rend(); ++it) {
    out += kDigits[*it >> 4U];
    out += kDigits[*it & 0x0FU];
  }
  return out;
}

Result<PublicKey> parse_public_key(std::string_view base64_text) {
  const auto text = decode_base64_text(base64_text);
  if (!text) {
    return fail(std::string(kInvalidEncoding));
  }
  const auto lines = split_lines(*text);
  // A key text has exactly two lines, the untrusted comment and the base64 key; a trailing line
  // feed adds no third one.
  if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix)) {
    return fail(std::string(kInvalidEncoding));
  }
  const auto raw = decode_base64(lines[1]);
  // The key text's 42 bytes are 2 algorithm bytes, the key id from offset 2 and the key from
  // offset 10. A key must carry the same two bytes as a legacy signature.
  if (!raw || raw->size() != 42) {
    return fail(std::string(kInvalidEncoding));
  }
  if ((*raw)[0] != 'E' || (*raw)[1] != 'd') {
    return fail(std::string(kUnexpectedAlgorithm));
  }
  PublicKey key;
  copy_into(key.key_id, *raw, 2);
  copy_into(key.key, *raw, 10);
  return key;
}

Result<Signature> parse_signature(std::string_view base64_text) {
  const auto text = decode_base64_text(base64_text);
  if (!text) {
    return fail(std::string(kInvalidEncoding));
  }
  const auto lines = split_lines(*text);
  // Four lines: untrusted comment, signature, trusted comment and global signature. Of the
  // untrusted comment only its prefix is checked.
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) ||
      !lines[2].starts_with(kTrustedPrefix)) {
    return fail(std::string(kInvalidEncoding));
  }
  const auto raw = decode_base64(lines[1]);
  const auto global = decode_base64(lines[3]);
  // The signature line's 74 bytes are 2 algorithm bytes, the key id and a 64-byte signature from
  // offset 10; the global signature line is 64 bytes on its own.
  if (!raw || raw->size() != 74 || !global || global->size() != 64) {
    return fail(std::string(kInvalidEncoding));
  }
  Signature sig;
  // The second byte picks the algorithm: upper-case D signs the BLAKE2b-512 hash, lower-case d the
  // data itself.
  if ((*raw)[0] == 'E' && (*raw)[1] == 'D') {
    sig.algorithm = Algorithm::kPrehashed;
  } else if ((*raw)[0] == 'E' && (*raw)[1] == 'd') {
    sig.algorithm = Algorithm::kLegacy;
  } else {
    return fail(std::string(kUnexpectedAlgorithm));
  }
  copy_into(sig.key_id, *raw, 2);
  copy_into(sig.signature, *raw, 10);
  // The trusted comment is kept without its prefix, because the global signature covers exactly
  // these bytes.
  sig.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  copy_into(sig.global_signature, *global, 0);
  return sig;
}

namespace {

// Checks the key id and the signature over `message`: the file (legacy) or its hash.
Result<> verify_message(const PublicKey& key, const Signature& signature,
                        std::span<const std::uint8_t> message) {
  if (!sodium_ready()) {
    return fail("The cryptography library could not be initialised");
  }
  // The key id is compared first, so a signature made with another key reports kDifferentKey
  // instead of a failed verification.
  if (signature.key_id != key.key_id) {
    return fail(std::string(kDifferentKey));
  }
  if (crypto_sign_verify_detached(signature.signature.data(), message.data(), message.size(),
                                  key.key.data()) != 0) {
    return fail(std::string(kVerificationFailed));
  }
  // The global signature covers the signature bytes followed by the trusted comment, so changing
  // either one fails this check.
  std::vector<std::uint8_t> global_message(signature.signature.begin(), signature.signature.end());
  global_message.insert(global_message.end(), signature.trusted_comment.begin(),
                        signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global_message.data(),
                                  global_message.size(), key.key.data()) != 0) {
    return fail(std::string(kVerificationFailed));
  }
  return {};
}

}  // namespace

Result<> verify(const PublicKey& key, const Signature& signature,
                std::span<const std::uint8_t> data) {
  if (signature.algorithm == Algorithm::kPrehashed) {
    // The whole data is hashed in memory here; verify_prehashed takes a hash computed elsewhere.
    const std::array<std::uint8_t, 64> hash = blake2b_512(data);
    return verify_message(key, signature, hash);
  }
  return verify_message(key, signature, data);
}

Result<> verify_prehashed(const PublicKey& key, const Signature& signature,
                          const std::array<std::uint8_t, 64>& hash) {
  // A legacy signature covers the data itself, so a hash cannot check it.
  if (signature.algorithm != Algorithm::kPrehashed) {
    return fail(std::string(kUnexpectedAlgorithm));
  }
  return verify_message(key, signature, hash);
}

Result<> verify(const PublicKey& key, std::string_view signature_base64,
                std::span<const std::uint8_t> data) {
  auto signature = parse_signature(signature_base64);
  // A malformed signature text fails with the parser's message, before the key is used.
  if (!signature) {
    return fail(signature.error());
  }
  return verify(key, *signature, data);
}

}  // namespace qel::runtime::updater::minisign
