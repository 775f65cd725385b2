/*
 * Creates owner-only folders, writes new files exclusively, reads regular files up to a size
 * bound, and flushes directories, all through low-level descriptor calls chosen at compile time
 * (the _wopen family on Windows, the POSIX open family elsewhere). Each failure becomes a failed
 * result whose text names the action, the path and the system's message for the error number.
 * Writing and reading both loop over partial transfers and retry a call interrupted by EINTR. A
 * written file is flushed to disk before it is closed, and flush_directory can then make a later
 * rename in that folder durable as well.
 */
#include "src/auto_update/private_files.hpp"

#include <cerrno>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "src/auto_update/path_text.hpp"

namespace qel::app {
namespace fs = std::filesystem;

namespace {

std::string system_error_text(int error) {
  return std::generic_category().message(error);
}

// The error number is passed in, not read here, so it must be captured before any later call can
// change errno.
runtime::Result<> failure(std::string_view what, const fs::path& path, int error) {
  return runtime::fail(std::string(what) + " " + display_text(path) + ": " +
                       system_error_text(error));
}

#ifdef _WIN32
int open_new(const fs::path& path) {
  return ::_wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                  _S_IREAD | _S_IWRITE);
}
int open_existing(const fs::path& path) {
  return ::_wopen(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}
// The count is capped at 1 GiB so that it fits the unsigned parameter and the int result; a 3 GiB
// span is written in three passes.
int write_some(int fd, const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kChunk = 1U << 30U;
  return ::_write(fd, data, static_cast<unsigned>(size < kChunk ? size : kChunk));
}
int read_some(int fd, std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kChunk = 1U << 30U;
  return ::_read(fd, data, static_cast<unsigned>(size < kChunk ? size : kChunk));
}
bool flush_file(int fd) {
  return ::_commit(fd) == 0;
}
int close_file(int fd) {
  return ::_close(fd);
}
#else
int open_new(const fs::path& path) {
  // O_EXCL makes creation fail if anything, a link included, already has the name; 0600 leaves it
  // readable only by its owner; O_CLOEXEC keeps the descriptor out of child processes.
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}
int open_existing(const fs::path& path) {
  return ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
}
ssize_t write_some(int fd, const std::uint8_t* data, std::size_t size) {
  return ::write(fd, data, size);
}
ssize_t read_some(int fd, std::uint8_t* data, std::size_t size) {
  return ::read(fd, data, size);
}
bool flush_file(int fd) {
  return ::fsync(fd) == 0;
}
int close_file(int fd) {
  return ::close(fd);
}
#endif

}  // namespace

runtime::Result<> make_private_folder(const fs::path& folder) {
  std::error_code error;
  // A folder already at this path is removed with its contents first, so the folder is always
  // created anew with the mode below; a missing folder is not an error.
  fs::remove_all(folder, error);
  if (error) {
    return runtime::fail("cannot remove " + display_text(folder) + ": " + error.message());
  }
#ifdef _WIN32
  // _wmkdir takes no mode, so on Windows the folder gets the default access of its parent.
  if (::_wmkdir(folder.c_str()) != 0) {
    return failure("cannot create", folder, errno);
  }
#else
  if (::mkdir(folder.c_str(), 0700) != 0) {
    return failure("cannot create", folder, errno);
  }
#endif
  return {};
}

runtime::Result<> write_new_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
  const int fd = open_new(path);
  if (fd < 0) {
    return failure("cannot create", path, errno);
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    const auto n = write_some(fd, bytes.data() + done, bytes.size() - done);
    // An interrupted write is retried without advancing.
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      // A write that reports zero bytes is treated as a full disk rather than looping forever.
      const int error = n < 0 ? errno : ENOSPC;
      (void)close_file(fd);
      return failure("cannot write", path, error);
    }
    done += static_cast<std::size_t>(n);
  }
  // The data is forced to disk before the close, so a file that is renamed into place afterwards
  // holds all its bytes.
  if (!flush_file(fd)) {
    const int error = errno;
    (void)close_file(fd);
    return failure("cannot write", path, error);
  }
  if (close_file(fd) != 0) {
    return failure("cannot write", path, errno);
  }
  return {};
}

runtime::Result<std::vector<std::uint8_t>> read_regular_file(const fs::path& path,
                                                             std::uint64_t max_bytes) {
  const int fd = open_existing(path);
  if (fd < 0) {
    return runtime::fail(failure("cannot open", path, errno).error());
  }
  // Closes the descriptor on every return below, successful or not.
  struct CloseOnExit {
    int fd;
    ~CloseOnExit() { (void)close_file(fd); }
  } closer{fd};
#ifdef _WIN32
  struct _stat64 status {};
  // The type and size are taken from the open descriptor, so they describe the same file that is
  // read.
  const bool stated = ::_fstat64(fd, &status) == 0;
  const bool regular = stated && (status.st_mode & _S_IFMT) == _S_IFREG;
#else
  struct stat status {};
  const bool stated = ::fstat(fd, &status) == 0;
  const bool regular = stated && S_ISREG(status.st_mode);
#endif
  // Only a regular file no larger than max_bytes passes; with max_bytes 65536, a 65536-byte file
  // is accepted and a 65537-byte one is refused before any read.
  if (!regular || status.st_size < 0 || static_cast<std::uint64_t>(status.st_size) > max_bytes) {
    return runtime::fail("cannot read " + display_text(path) + ": not a regular file of at most " +
                         std::to_string(max_bytes) + " bytes");
  }
  std::vector<std::uint8_t> bytes;
  std::uint8_t buffer[1U << 16U];
  while (true) {
    const auto n = read_some(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return runtime::fail(failure("cannot read", path, errno).error());
    }
    if (n == 0) {
      return bytes;
    }
    // Checked again on each read because the file may grow after the size check; reaching exactly
    // max_bytes is still accepted.
    if (bytes.size() + static_cast<std::size_t>(n) > max_bytes) {
      return runtime::fail("cannot read " + display_text(path) + ": it grew beyond " +
                           std::to_string(max_bytes) + " bytes");
    }
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
}

void flush_directory([[maybe_unused]] const fs::path& directory) {
#ifndef _WIN32
  // On POSIX, syncing the directory makes renames and creations in it durable; failures are
  // ignored, and on Windows nothing is done.
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    (void)::fsync(fd);
    (void)::close(fd);
  }
#endif
}

}  // namespace qel::app
