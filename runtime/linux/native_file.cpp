/*
 * Linux versions of the native_file primitives, as thin POSIX calls that return raw descriptors,
 * byte counts or success flags for callers to judge. Opening refuses a symbolic link as the last
 * path component and keeps descriptors from children started by exec. flush_directory syncs a
 * folder so that a rename inside it reaches the disk.
 */
#include "runtime/os/native_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "runtime/os/private_files.hpp"

namespace qel::runtime {

namespace native_file {

int open_new(const std::filesystem::path& path, unsigned mode) {
  // O_EXCL makes this fail when anything exists at the path, so an existing file is never written
  // over; the umask still narrows the mode.
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                static_cast<mode_t>(mode));
}

int open_existing(const std::filesystem::path& path) {
  // Non-blocking: opening a FIFO for reading would wait for a writer. Callers read only
  // regular files, where the flag changes nothing.
  return ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
}

long long write_some(int fd, const std::uint8_t* data, std::size_t size) {
  return ::write(fd, data, size);
}

long long read_some(int fd, std::uint8_t* data, std::size_t size) {
  return ::read(fd, data, size);
}

bool flush_file(int fd) {
  return ::fsync(fd) == 0;
}

bool set_mode(int fd, unsigned mode) {
  return ::fchmod(fd, static_cast<mode_t>(mode)) == 0;
}

bool rename_over(const std::filesystem::path& from, const std::filesystem::path& to) {
  return ::rename(from.c_str(), to.c_str()) == 0;
}

int close_file(int fd) {
  return ::close(fd);
}

std::optional<std::uint64_t> regular_file_size(int fd) {
  struct stat status {};
  // Devices, FIFOs and folders give nothing, so a caller never takes their size as the length of
  // content.
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(status.st_size);
}

bool create_owner_only_folder(const std::filesystem::path& folder) {
  return ::mkdir(folder.c_str(), 0700) == 0;
}

bool make_owner_only(const std::filesystem::path& folder) {
  return ::chmod(folder.c_str(), 0700) == 0;
}

}  // namespace native_file

void flush_directory(const std::filesystem::path& directory) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A folder that cannot be opened is skipped without notice, and sync or close errors are
  // ignored.
  if (fd >= 0) {
    (void)::fsync(fd);
    (void)::close(fd);
  }
}

}  // namespace qel::runtime
