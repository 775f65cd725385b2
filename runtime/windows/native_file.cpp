#include "runtime/os/native_file.hpp"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>

#include "runtime/os/private_files.hpp"

namespace qel::runtime {

namespace native_file {
namespace {

// The C runtime's calls take an unsigned count; larger requests are done in parts.
constexpr std::size_t kChunk = 1U << 30U;

unsigned chunk(std::size_t size) {
  return static_cast<unsigned>(size < kChunk ? size : kChunk);
}

}  // namespace

int open_new(const std::filesystem::path& path, unsigned /*mode*/) {
  return ::_wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                  _S_IREAD | _S_IWRITE);
}

int open_existing(const std::filesystem::path& path) {
  return ::_wopen(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

long long write_some(int fd, const std::uint8_t* data, std::size_t size) {
  return ::_write(fd, data, chunk(size));
}

long long read_some(int fd, std::uint8_t* data, std::size_t size) {
  return ::_read(fd, data, chunk(size));
}

bool flush_file(int fd) {
  return ::_commit(fd) == 0;
}

bool set_mode(int /*fd*/, unsigned /*mode*/) {
  return true;
}

bool rename_over(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) !=
      0) {
    return true;
  }
  switch (GetLastError()) {
    case ERROR_ACCESS_DENIED:
      errno = EACCES;
      break;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      errno = EBUSY;
      break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      errno = ENOSPC;
      break;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      errno = ENOENT;
      break;
    default:
      errno = EIO;
  }
  return false;
}

int close_file(int fd) {
  return ::_close(fd);
}

std::optional<std::uint64_t> regular_file_size(int fd) {
  struct _stat64 status {};
  if (::_fstat64(fd, &status) != 0 || (status.st_mode & _S_IFMT) != _S_IFREG ||
      status.st_size < 0) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(status.st_size);
}

// The folder inherits the access of the folder it is made in (the user's own LocalAppData).
bool create_owner_only_folder(const std::filesystem::path& folder) {
  return ::_wmkdir(folder.c_str()) == 0;
}

bool make_owner_only(const std::filesystem::path& /*folder*/) {
  return true;
}

}  // namespace native_file

// NTFS makes renames durable on its own; there is no folder handle to flush.
void flush_directory(const std::filesystem::path& /*directory*/) {}

}  // namespace qel::runtime
