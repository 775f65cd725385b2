/*
 * Tests minisign key and signature handling against fixture files: the base64 public key as the
 * configuration carries it, verification of prehashed and legacy signatures, the release trusted
 * comment, and one exact error constant for each kind of alteration. MinisignTest parses the key
 * once per test and holds the payload and its signature text.
 */
#include "runtime/updater/minisign.hpp"
#include "runtime/updater/release_comment.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/updater/support.hpp"

namespace qel::runtime::updater::minisign {
namespace {

using testing::base64;
using testing::fixture;
using testing::lines_of;
using testing::to_bytes;

// Replaces the line at `index` of a minisign text.
std::string with_line(const std::string& text, std::size_t index, const std::string& line) {
  // Rebuilding ends every line, the last included, with a newline; at throws if the text has too
  // few lines for index.
  std::vector<std::string> lines = lines_of(text);
  lines.at(index) = line;
  std::string out;
  for (const auto& l : lines) {
    out += l + "\n";
  }
  return out;
}

class MinisignTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The key fixture is wrapped in base64 because that is the form parse_public_key reads.
    auto parsed = parse_public_key(base64(fixture("test-key.pub")));
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    key_ = *parsed;
  }
  PublicKey key_;
  const std::vector<std::uint8_t> payload_ = to_bytes(fixture("payload.bin"));
  const std::string signature_ = fixture("payload.bin.minisig");
};

TEST_F(MinisignTest, ReadsKeysAsTheConfigurationCarriesThem) {
  // The key id is printed as upper-case hex.
  EXPECT_EQ(key_id_hex(key_.key_id), "EE21654D022E1763");
  // The release key compiled into default builds.
  const auto release = parse_public_key(
      "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRTZEMTcyMkU0MjNFQThDMgpSV1RDcUQ1Q0xu"
      "TFI1aDYyeWhoUnpPakR6U0xCZ1ZXTjlTS0dZUzBYNUlDZG1XTUtNc2NlaHpRZgo=");
  ASSERT_TRUE(release.has_value()) << release.error();
  EXPECT_EQ(key_id_hex(release->key_id), "E6D1722E423EA8C2");

  // Each malformed key, whatever its fault, yields the same kInvalidEncoding message.
  for (const std::string& bad : std::vector<std::string>{
           "", "not base64!", base64("untrusted comment: x\n"), base64("RWQ=\nRWQ=\n"),
           base64("untrusted comment: x\nRWRGkx0ogQ/+GgNWgZijEmE8aWt/gxyWgrCCUyBprU+n3FpC\n")}) {
    const auto key = parse_public_key(bad);
    ASSERT_FALSE(key.has_value()) << bad;
    EXPECT_EQ(key.error(), kInvalidEncoding);
  }
}

TEST_F(MinisignTest, AcceptsPrehashedAndLegacySignaturesOfTheKey) {
  for (const char* name : {"payload.bin.minisig", "payload.bin.legacy.minisig"}) {
    const auto ok = verify(key_, base64(fixture(name)), payload_);
    EXPECT_TRUE(ok.has_value()) << name << ": " << ok.error();
  }
  // What the minisign tool signed with `-t` is the documented release comment.
  const auto parsed = parse_signature(base64(signature_));
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  // The trusted comment equals release_comment built from the product, the version and the four
  // platform fields.
  EXPECT_EQ(parsed->trusted_comment,
            release_comment("app.qel.test", "0.2.0", {"linux", "x86_64", "appimage", ".AppImage"}));
  // The outer base64 may be wrapped into lines, as base64 tools write it.
  std::string wrapped = base64(signature_);
  // Starting at 76 and stepping by 77 gives lines of 76 characters, since each inserted newline
  // shifts the later text by one.
  for (std::size_t at = 76; at < wrapped.size(); at += 77) {
    wrapped.insert(at, "\n");
  }
  EXPECT_TRUE(verify(key_, wrapped + "\n", payload_).has_value());
}

TEST_F(MinisignTest, RefusesEveryAlteration) {
  std::vector<std::uint8_t> tampered = payload_;
  // Flipping the lowest bit of one byte, or appending a single byte, must each break verification.
  tampered[3] ^= 0x01U;
  std::vector<std::uint8_t> longer = payload_;
  longer.push_back('\n');

  // The signature line with its algorithm bytes changed ("ED" -> "EX"; base64 "RUR" -> "RVh").
  const std::string sig_line = lines_of(signature_).at(1);
  ASSERT_TRUE(sig_line.starts_with("RUR"));
  const std::string unknown_algorithm = with_line(signature_, 1, "RVh" + sig_line.substr(3));

  struct Case {
    std::string what;
    std::string signature_text;
    std::vector<std::uint8_t> data;
    std::string_view error;
  };
  // Lines are indexed from 0: 1 is the signature line, 2 the trusted comment, 3 the global
  // signature. A foreign key is reported as kDifferentKey, not as a failed check, and an edited
  // trusted comment fails verification though the data is intact, since the global signature
  // covers the comment.
  const std::vector<Case> cases = {
      {"another key", fixture("payload.bin.other-key.minisig"), payload_, kDifferentKey},
      {"tampered data", signature_, tampered, kVerificationFailed},
      {"appended data", signature_, longer, kVerificationFailed},
      {"legacy signature, tampered data", fixture("payload.bin.legacy.minisig"), tampered,
       kVerificationFailed},
      {"tampered trusted comment",
       with_line(signature_, 2,
                 "trusted comment: qel-release product=app.qel.test version=9.9.9 "
                 "target=linux-x86_64"),
       payload_, kVerificationFailed},
      {"unknown algorithm", unknown_algorithm, payload_, kUnexpectedAlgorithm},
      {"missing global signature", with_line(signature_, 3, ""), payload_, kInvalidEncoding},
      {"no trusted comment prefix", with_line(signature_, 2, "comment: x"), payload_,
       kInvalidEncoding},
      {"truncated signature line", with_line(signature_, 1, sig_line.substr(0, 40)), payload_,
       kInvalidEncoding},
  };
  for (const auto& c : cases) {
    // The whole multi-line text is base64-encoded, as verify expects it.
    const auto result = verify(key_, base64(c.signature_text), c.data);
    ASSERT_FALSE(result.has_value()) << c.what;
    EXPECT_EQ(result.error(), c.error) << c.what;
  }
  // Text that is not base64, and base64 of nothing, are both refused as kInvalidEncoding.
  for (const std::string& bad : {std::string("%%%"), base64("")}) {
    const auto result = verify(key_, bad, payload_);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), kInvalidEncoding);
  }
}

}  // namespace
}  // namespace qel::runtime::updater::minisign
