#include "runtime/updater/blake2b.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include <sodium.h>

namespace qel::runtime::updater {
namespace {

std::string hex(const std::array<std::uint8_t, 64>& digest) {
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
  std::vector<std::uint8_t> data(3 * 1024 * 1024 + 77);
  randombytes_buf(data.data(), data.size());
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 400; ++n) {
    lengths.push_back(n);
  }
  lengths.insert(lengths.end(), {1023, 1024, 1025, 65536, data.size()});
  for (const std::size_t n : lengths) {
    std::array<std::uint8_t, 64> expected{};
    ASSERT_EQ(crypto_generichash(expected.data(), expected.size(), data.data(), n, nullptr, 0), 0);
    ASSERT_EQ(blake2b_512({data.data(), n}), expected) << "length " << n;
  }
}

}  // namespace
}  // namespace qel::runtime::updater
