// The file operations of the staging folder: files are created exclusively and without
// following links, inside an owner-only working folder, and read without following links.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "runtime/base/result.hpp"

namespace qel::runtime {

// Removes whatever lies at `folder` (a leftover folder, a file or a link; a link is removed,
// not followed) and creates it afresh, readable and writable by its owner only (0700).
runtime::Result<> make_private_folder(const std::filesystem::path& folder);

// Creates `path`, which must not exist (a planted link counts as existing), owner-only, writes
// the bytes and flushes them to the disk.
runtime::Result<> write_new_file(const std::filesystem::path& path,
                                 std::span<const std::uint8_t> bytes);

// Reads a regular file whole, not following a link at `path`, failing above `max_bytes`.
runtime::Result<std::vector<std::uint8_t>> read_regular_file(const std::filesystem::path& path,
                                                             std::uint64_t max_bytes);

// Makes the renames within the folder durable (POSIX: the folder's entry list is flushed).
void flush_directory(const std::filesystem::path& directory);

}  // namespace qel::runtime
