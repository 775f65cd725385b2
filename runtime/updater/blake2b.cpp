#include "runtime/updater/blake2b.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <utility>

namespace qel::runtime::updater {

namespace {

static_assert(std::endian::native == std::endian::little,
              "BLAKE2b reads its words little-endian; a big-endian build needs byte swaps");

constexpr std::size_t kBlockBytes = Blake2b512::kBlockBytes;

constexpr std::array<std::uint64_t, 8> kIv = {
    0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL, 0xa54ff53a5f1d36f1ULL,
    0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL, 0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL};

// The message word permutation of each of the twelve rounds (rounds 10 and 11 repeat 0 and 1).
constexpr std::array<std::array<std::uint8_t, 16>, 12> kSigma = {{
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4},
    {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13},
    {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11},
    {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5},
    {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
}};

using Words = std::array<std::uint64_t, 16>;

// The mixing function G.
inline void mix(std::uint64_t& a, std::uint64_t& b, std::uint64_t& c, std::uint64_t& d,
                std::uint64_t x, std::uint64_t y) {
  a = a + b + x;
  d = std::rotr(d ^ a, 32);
  c = c + d;
  b = std::rotr(b ^ c, 24);
  a = a + b + y;
  d = std::rotr(d ^ a, 16);
  c = c + d;
  b = std::rotr(b ^ c, 63);
}

// One round with its permutation fixed at compile time, so every index is a constant.
template <std::size_t R>
inline void round(Words& v, const Words& m) {
  constexpr const std::array<std::uint8_t, 16>& s = kSigma[R];
  mix(v[0], v[4], v[8], v[12], m[s[0]], m[s[1]]);
  mix(v[1], v[5], v[9], v[13], m[s[2]], m[s[3]]);
  mix(v[2], v[6], v[10], v[14], m[s[4]], m[s[5]]);
  mix(v[3], v[7], v[11], v[15], m[s[6]], m[s[7]]);
  mix(v[0], v[5], v[10], v[15], m[s[8]], m[s[9]]);
  mix(v[1], v[6], v[11], v[12], m[s[10]], m[s[11]]);
  mix(v[2], v[7], v[8], v[13], m[s[12]], m[s[13]]);
  mix(v[3], v[4], v[9], v[14], m[s[14]], m[s[15]]);
}

template <std::size_t... R>
inline void all_rounds(Words& v, const Words& m, std::index_sequence<R...> /*rounds*/) {
  (round<R>(v, m), ...);
}

// The compression function F. `counter` is the number of message bytes so far (the low
// word of the 128-bit counter; inputs here stay far below 2^64 bytes).
void compress(std::array<std::uint64_t, 8>& h, const std::uint8_t* block, std::uint64_t counter,
              bool last) {
  Words m;
  std::memcpy(m.data(), block, kBlockBytes);
  Words v;
  for (std::size_t i = 0; i < 8; ++i) {
    v[i] = h[i];
    v[i + 8] = kIv[i];
  }
  v[12] ^= counter;
  if (last) {
    v[14] = ~v[14];
  }
  all_rounds(v, m, std::make_index_sequence<12>{});
  for (std::size_t i = 0; i < 8; ++i) {
    h[i] ^= v[i] ^ v[i + 8];
  }
}

}  // namespace

Blake2b512::Blake2b512() : h_(kIv) {
  h_[0] ^= 0x01010000ULL ^ 64U;  // parameter block: digest length 64, no key, fanout and depth 1
}

void Blake2b512::update(std::span<const std::uint8_t> data) {
  // Every full block but the last is compressed as it comes; the last one, full or not, waits
  // in the buffer for final(), which marks it.
  if (filled_ > 0) {
    const std::size_t take = std::min(kBlockBytes - filled_, data.size());
    if (take > 0) {
      std::memcpy(buffer_.data() + filled_, data.data(), take);
    }
    filled_ += take;
    data = data.subspan(take);
    if (data.empty()) {
      return;
    }
    counter_ += kBlockBytes;
    compress(h_, buffer_.data(), counter_, false);
    filled_ = 0;
  }
  while (data.size() > kBlockBytes) {
    counter_ += kBlockBytes;
    compress(h_, data.data(), counter_, false);
    data = data.subspan(kBlockBytes);
  }
  if (!data.empty()) {
    std::memcpy(buffer_.data(), data.data(), data.size());
  }
  filled_ = data.size();
}

std::array<std::uint8_t, 64> Blake2b512::final() {
  // An empty input is one final block of zeros.
  std::fill(buffer_.begin() + static_cast<std::ptrdiff_t>(filled_), buffer_.end(), 0);
  counter_ += filled_;
  compress(h_, buffer_.data(), counter_, true);
  std::array<std::uint8_t, 64> out{};
  std::memcpy(out.data(), h_.data(), out.size());
  return out;
}

std::array<std::uint8_t, 64> blake2b_512(std::span<const std::uint8_t> data) {
  Blake2b512 hash;
  hash.update(data);
  return hash.final();
}

}  // namespace qel::runtime::updater
