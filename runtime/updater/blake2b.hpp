// BLAKE2b-512 (RFC 7693), unkeyed: the hash that prehashed minisign signatures sign.
//
// Written here rather than taken from libsodium because the installer's hash is the whole
// cost of verifying a large download, and this scalar form runs about twice as fast as the
// packaged libsodium's on the machines we measured (bench/updater).
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace qel::runtime::updater {

std::array<std::uint8_t, 64> blake2b_512(std::span<const std::uint8_t> data);

}  // namespace qel::runtime::updater
