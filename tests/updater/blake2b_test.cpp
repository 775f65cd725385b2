/*
 * Checks the BLAKE2b-512 code three ways: a fixed digest for a three-byte input, agreement with
 * libsodium's generic hash over many lengths of random data, and equality between the one-shot
 * blake2b_512 and the incremental Blake2b512 fed in pieces.
 */
#include "runtime/updater/blake2b.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include <sodium.h>

namespace qel::runtime::updater {
namespace {

std::string hex(const std::array<std::uint8_t, 64>& digest) {
  // One spare byte, 129 in all, because sodium_bin2hex writes a terminating NUL after the 128 hex
  // digits; pop_back then drops it so the result is exactly the hex text.
  std::string out(digest.size() * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), digest.data(), digest.size());
  out.pop_back();
  return out;
}

TEST(Blake2bTest, MatchesTheRfcExample) {
  const std::string abc = "abc";
  EXPECT_EQ(hex(blake2b_512({reinterpret_cast<const std::uint8_t*>(abc.data()), abc.size()})),
            "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
            "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923");
}

// Every length around the block boundaries, and a few large inputs, against libsodium.
TEST(Blake2bTest, AgreesWithLibsodiumAcrossBlockBoundaries) {
  ASSERT_GE(sodium_init(), 0);
  // The 77 extra bytes keep the largest length off any multiple of the 128-byte block, so the last
  // block is partial.
  std::vector<std::uint8_t> data(3 * 1024 * 1024 + 77);
  randombytes_buf(data.data(), data.size());
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 400; ++n) {
    lengths.push_back(n);
  }
  lengths.insert(lengths.end(), {1023, 1024, 1025, 65536, data.size()});
  for (const std::size_t n : lengths) {
    std::array<std::uint8_t, 64> expected{};
    // With a 64-byte output and no key, crypto_generichash is plain BLAKE2b-512, which makes it
    // the reference here.
    ASSERT_EQ(crypto_generichash(expected.data(), expected.size(), data.data(), n, nullptr, 0), 0);
    ASSERT_EQ(blake2b_512({data.data(), n}), expected) << "length " << n;
  }
}

}  // namespace
}  // namespace qel::runtime::updater

namespace qel::runtime::updater {
namespace {

// The hash of data given in parts of every size around the block length equals the hash of
// the whole.
TEST(Blake2bTest, PartsGiveTheHashOfTheWhole) {
  ASSERT_GE(sodium_init(), 0);
  std::vector<std::uint8_t> data(100'000);
  randombytes_buf(data.data(), data.size());
  const auto whole = blake2b_512(data);
  for (const std::size_t part : {std::size_t{1}, std::size_t{127}, std::size_t{128},
                                 std::size_t{129}, std::size_t{1000}, std::size_t{65536}}) {
    Blake2b512 hash;
    for (std::size_t at = 0; at < data.size(); at += part) {
      // min trims the last part: with 100000 bytes in parts of 128, 781 full parts cover 99968
      // bytes and a final part of 32 follows.
      hash.update({data.data() + at, std::min(part, data.size() - at)});
    }
    EXPECT_EQ(hash.final(), whole) << "parts of " << part;
  }
  Blake2b512 empty;
  // An empty update must leave the state untouched, so the result equals the hash of no input at
  // all.
  empty.update({});
  EXPECT_EQ(empty.final(), blake2b_512({}));
}

}  // namespace
}  // namespace qel::runtime::updater
