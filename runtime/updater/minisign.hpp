// Verification of minisign signatures: Ed25519 from libsodium, BLAKE2b-512 from blake2b.hpp.
//
// Keys and signatures arrive as standard base64 of the whole minisign text:
//   public key:  "untrusted comment: ...\n" + base64("Ed" || key id[8] || Ed25519 key[32]) + "\n"
//   signature:   "untrusted comment: ...\n" + base64(algorithm[2] || key id[8] || sig[64]) + "\n"
//                "trusted comment: <text>\n" + base64(global sig[64]) + "\n"
// The algorithm "ED" signs the BLAKE2b-512 hash of the file (prehashed), "Ed" the file
// itself (legacy). The global signature signs sig[64] || <text>, so the trusted comment
// cannot be altered either.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "runtime/base/result.hpp"

namespace qel::runtime::updater::minisign {

// Failure texts.
inline constexpr std::string_view kVerificationFailed = "The signature verification failed";
inline constexpr std::string_view kDifferentKey =
    "The signature was created with a different key than the one provided";
inline constexpr std::string_view kInvalidEncoding = "Invalid encoding in minisign data";
inline constexpr std::string_view kUnexpectedAlgorithm = "Unexpected signature algorithm";

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

enum class Algorithm : std::uint8_t { kPrehashed, kLegacy };

struct Signature {
  Algorithm algorithm = Algorithm::kPrehashed;
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// From base64 of the two-line public-key text.
Result<PublicKey> parse_public_key(std::string_view base64_text);

// From base64 of the four-line signature text.
Result<Signature> parse_signature(std::string_view base64_text);

// Checks the key id, the signature of the data and the signature of the trusted comment.
Result<> verify(const PublicKey& key, const Signature& signature,
                std::span<const std::uint8_t> data);

// verify for a prehashed signature, given the BLAKE2b-512 hash of the data (computed as the
// data streams by); fails with kUnexpectedAlgorithm for a legacy signature, which signs the
// whole data.
Result<> verify_prehashed(const PublicKey& key, const Signature& signature,
                          const std::array<std::uint8_t, 64>& hash);

// parse_signature, then verify.
Result<> verify(const PublicKey& key, std::string_view signature_base64,
                std::span<const std::uint8_t> data);

// The key id as minisign prints it (16 upper-case hex digits).
std::string key_id_hex(const KeyId& id);

}  // namespace qel::runtime::updater::minisign
