// The operating system's file calls beneath the private-file operations, one definition per
// platform folder. Each returns what the C library's call returns and leaves the reason in
// errno.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace qel::runtime::native_file {

// Creates a file that must not exist (a link there counts as existing), not inherited by
// child processes, with the POSIX permission bits `mode` less the umask (by default writable
// by its owner only). A descriptor, or -1.
int open_new(const std::filesystem::path& path, unsigned mode = 0600);
// Opens an existing file for reading without following a link at `path`, and without waiting
// when it is not a regular file (a FIFO). A descriptor, or -1.
int open_existing(const std::filesystem::path& path);
// One write or read of at most `size` bytes: the count done, or -1.
long long write_some(int fd, const std::uint8_t* data, std::size_t size);
long long read_some(int fd, std::uint8_t* data, std::size_t size);
// Flushes the file's data to the disk.
bool flush_file(int fd);
// Gives the open file the POSIX permission bits `mode` (Windows: nothing to do).
bool set_mode(int fd, unsigned mode);
// Renames `from` over `to`, replacing an entry there (a link itself, never its target).
bool rename_over(const std::filesystem::path& from, const std::filesystem::path& to);
int close_file(int fd);
// The size of the open file when it is a regular file.
std::optional<std::uint64_t> regular_file_size(int fd);
// Creates a folder readable and writable by its owner only.
bool create_owner_only_folder(const std::filesystem::path& folder);
// Makes an existing folder readable and writable by its owner only (POSIX: 0700; Windows:
// nothing to do, the folder keeps the access of the user's folder it is in).
bool make_owner_only(const std::filesystem::path& folder);

}  // namespace qel::runtime::native_file
