/*
 * Reads a user's settings file whole and replaces one by writing a sibling temporary file that
 * write_into_place moves over it. read_existing hands back the permission bits along with the
 * contents, so a caller can pass them to replace_file and the rewritten file keeps them. A missing
 * file counts as empty rather than as an error. OpenFile closes the descriptor on every return
 * path of read_existing.
 */
#include "runtime/linux/file_replace.hpp"

#include "runtime/os/private_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace qel::runtime {
namespace {

// Reports the errno in force when the call is made, so it must come straight after the failing
// call.
std::string errno_text(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

// Owns one descriptor and closes it once; copying is deleted so the descriptor cannot be closed
// twice. A negative descriptor from a failed open is never closed.
class OpenFile {
 public:
  explicit OpenFile(int fd) : fd_(fd) {}
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

Result<ExistingFile> read_existing(const std::filesystem::path& path) {
  // Non-blocking, so that a pipe or device in its place cannot stall the caller.
  OpenFile file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (file.get() < 0) {
    // No file is not an error: the result has empty contents and no mode.
    if (errno == ENOENT) {
      return ExistingFile{};
    }
    return fail(errno_text("cannot read " + path.string()));
  }
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) {
    return fail(errno_text("cannot read " + path.string()));
  }
  if (!S_ISREG(info.st_mode)) {
    return fail("cannot read " + path.string() + ": not a regular file");
  }
  // The 07777 mask keeps the permission, setuid, setgid and sticky bits and drops the file-type
  // bits.
  ExistingFile existing{std::string(), info.st_mode & 07777};
  existing.contents.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n < 0) {
      // A read interrupted by a signal is retried, not reported.
      if (errno == EINTR) {
        continue;
      }
      return fail(errno_text("cannot read " + path.string()));
    }
    if (n == 0) {
      break;
    }
    existing.contents.append(buffer, static_cast<std::size_t>(n));
  }
  // Fewer bytes than fstat reported means the file shrank during the read. A file that grew is
  // instead read to its new end.
  if (existing.contents.size() < static_cast<std::size_t>(info.st_size)) {
    return fail("cannot read " + path.string() + ": it changed while being read");
  }
  return existing;
}

Result<> replace_file(const std::filesystem::path& path, const std::string& contents,
                      std::optional<mode_t> mode) {
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  if (error) {
    return fail("cannot create " + path.parent_path().string() + ": " + error.message());
  }
  auto aside = path;
  aside += ".tmp-" + std::to_string(::getpid());
  // Whatever an earlier, interrupted attempt left there goes first. A new file gets the
  // usual mode of new files (0666 less the umask).
  ::unlink(aside.c_str());
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(contents.data()),
                                            contents.size());
  auto written = write_into_place(aside, path, bytes, 0666,
                                  mode ? std::optional<unsigned>(*mode) : std::nullopt);
  if (!written) {
    // The failing step picks which path the message names: the target for the rename, the
    // temporary file for anything earlier.
    if (written.error().step == WriteStep::rename) {
      return fail("cannot replace " + path.string() + ": " + written.error().reason);
    }
    return fail("cannot write " + aside.string() + ": " + written.error().reason);
  }
  return {};
}

}  // namespace qel::runtime
