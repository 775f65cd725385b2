// BLAKE2b-512 (RFC 7693), unkeyed: the hash that prehashed minisign signatures sign.
//
// Written here rather than taken from libsodium because the installer's hash is the whole
// cost of verifying a large download, and this scalar form runs about twice as fast as the
// packaged libsodium's on the machines we measured (bench/updater).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace qel::runtime::updater {

// The hash of data given in parts: the same as blake2b_512 over the parts joined.
class Blake2b512 {
 public:
  static constexpr std::size_t kBlockBytes = 128;

  Blake2b512();
  void update(std::span<const std::uint8_t> data);
  // The hash; the object is spent.
  std::array<std::uint8_t, 64> final();

 private:
  std::array<std::uint64_t, 8> h_;
  std::array<std::uint8_t, kBlockBytes> buffer_{};
  std::size_t filled_ = 0;
  std::uint64_t counter_ = 0;
};

std::array<std::uint8_t, 64> blake2b_512(std::span<const std::uint8_t> data);

}  // namespace qel::runtime::updater
