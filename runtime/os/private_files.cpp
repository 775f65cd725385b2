/*
 * Builds the private-file operations on the native_file calls. It creates owner-only folders and
 * writes a file whole under a partial name before renaming it over its target. It also creates
 * files that must be new and reads regular files up to a size limit, in pieces or whole. Every
 * write loop retries on EINTR and reports a zero-byte write as ENOSPC. NewFile holds one
 * descriptor from create to finish or discard.
 */
#include "runtime/os/private_files.hpp"

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "runtime/os/native_file.hpp"
#include "runtime/os/path_text.hpp"

namespace qel::runtime {
namespace fs = std::filesystem;

namespace {

std::string system_error_text(int error) {
  return std::generic_category().message(error);
}

// Builds "<what> <path>: <reason>", passing the path through display_text so odd names never
// throw.
Result<> failure(std::string_view what, const fs::path& path, int error) {
  return fail(std::string(what) + " " + display_text(path) + ": " + system_error_text(error));
}

}  // namespace

Result<> make_private_folder(const fs::path& folder) {
  std::error_code error;
  // Anything already there goes first, so the folder starts empty with owner-only permissions from
  // creation; a missing folder is no error.
  fs::remove_all(folder, error);
  if (error) {
    return fail("cannot remove " + display_text(folder) + ": " + error.message());
  }
  if (!native_file::create_owner_only_folder(folder)) {
    return failure("cannot create", folder, errno);
  }
  return {};
}

Result<> ensure_private_folder(const fs::path& folder) {
  std::error_code error;
  // Unlike make_private_folder, this keeps existing contents and an existing folder, and only
  // tightens the folder's own permissions.
  fs::create_directories(folder, error);
  if (error) {
    return fail(error.message());
  }
  if (!native_file::make_owner_only(folder)) {
    return fail(system_error_text(errno));
  }
  return {};
}

std::expected<void, WriteFailure> write_into_place(const fs::path& partial, const fs::path& target,
                                                   std::span<const std::uint8_t> bytes,
                                                   unsigned create_mode,
                                                   std::optional<unsigned> exact_mode) {
  // open_new refuses an existing partial file, a link included, so a leftover partial fails the
  // create step instead of being written through.
  const int fd = native_file::open_new(partial, create_mode);
  if (fd < 0) {
    return std::unexpected(WriteFailure{WriteStep::create, system_error_text(errno)});
  }
  // Each failure from here on closes the descriptor and removes the partial file, leaving the
  // target untouched.
  const auto abandon = [&](WriteStep step, int error) {
    (void)native_file::close_file(fd);
    std::error_code ignored;
    fs::remove(partial, ignored);
    return std::unexpected(WriteFailure{step, system_error_text(error)});
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    const auto n = native_file::write_some(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      // A write of zero bytes would loop forever, so it is reported as ENOSPC.
      return abandon(WriteStep::write, n < 0 ? errno : ENOSPC);
    }
    done += static_cast<std::size_t>(n);
  }
  // The umask may have taken bits the file must have.
  if (exact_mode && !native_file::set_mode(fd, *exact_mode)) {
    return abandon(WriteStep::permissions, errno);
  }
  if (!native_file::flush_file(fd)) {
    return abandon(WriteStep::flush, errno);
  }
  // abandon is not used here, so the descriptor is not closed a second time; a failing close is
  // reported as the flush step.
  if (native_file::close_file(fd) != 0) {
    const int error = errno;
    std::error_code ignored;
    fs::remove(partial, ignored);
    return std::unexpected(WriteFailure{WriteStep::flush, system_error_text(error)});
  }
  // Only on success does the target change, and it is replaced in one step; on failure the partial
  // file is removed.
  if (!native_file::rename_over(partial, target)) {
    const int error = errno;
    std::error_code ignored;
    fs::remove(partial, ignored);
    return std::unexpected(WriteFailure{WriteStep::rename, system_error_text(error)});
  }
  return {};
}

Result<> write_new_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
  // Writes straight to the final name; a failed write closes the file and leaves what was written
  // at path.
  const int fd = native_file::open_new(path);
  if (fd < 0) {
    return failure("cannot create", path, errno);
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    const auto n = native_file::write_some(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      const int error = n < 0 ? errno : ENOSPC;
      (void)native_file::close_file(fd);
      return failure("cannot write", path, error);
    }
    done += static_cast<std::size_t>(n);
  }
  if (!native_file::flush_file(fd)) {
    const int error = errno;
    (void)native_file::close_file(fd);
    return failure("cannot write", path, error);
  }
  if (native_file::close_file(fd) != 0) {
    return failure("cannot write", path, errno);
  }
  return {};
}

Result<std::uint64_t> regular_file_size(const fs::path& path) {
  const int fd = native_file::open_existing(path);
  if (fd < 0) {
    return fail(failure("cannot open", path, errno).error());
  }
  const auto size = native_file::regular_file_size(fd);
  (void)native_file::close_file(fd);
  // Anything but a regular file, such as a folder or FIFO, gives no size.
  if (!size) {
    return fail("cannot read " + display_text(path) + ": not a regular file");
  }
  return *size;
}

Result<> read_regular_file_in_pieces(const fs::path& path, std::uint64_t max_bytes,
                                     const FilePiece& piece) {
  const int fd = native_file::open_existing(path);
  if (fd < 0) {
    return failure("cannot open", path, errno);
  }
  // Closes the descriptor on every return below, callback failures included.
  struct CloseOnExit {
    int fd;
    ~CloseOnExit() { (void)native_file::close_file(fd); }
  } closer{fd};
  const auto size = native_file::regular_file_size(fd);
  // The size is checked up front and the running total again below, since the file may grow while
  // it is read.
  if (!size || *size > max_bytes) {
    return fail("cannot read " + display_text(path) + ": not a regular file of at most " +
                std::to_string(max_bytes) + " bytes");
  }
  // Reads 64 KiB at a time; a piece is valid only during its callback, as the buffer is reused.
  std::vector<std::uint8_t> buffer(std::size_t{1} << 16U);
  std::uint64_t total = 0;
  while (true) {
    const auto n = native_file::read_some(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return failure("cannot read", path, errno);
    }
    // End of file ends the read successfully, even when fewer bytes came than the size first
    // reported.
    if (n == 0) {
      return {};
    }
    total += static_cast<std::uint64_t>(n);
    if (total > max_bytes) {
      return fail("cannot read " + display_text(path) + ": it grew beyond " +
                  std::to_string(max_bytes) + " bytes");
    }
    if (auto taken = piece({buffer.data(), static_cast<std::size_t>(n)}); !taken) {
      return taken;
    }
  }
}

Result<std::vector<std::uint8_t>> read_regular_file(const fs::path& path, std::uint64_t max_bytes) {
  std::vector<std::uint8_t> bytes;
  auto read =
      read_regular_file_in_pieces(path, max_bytes, [&](std::span<const std::uint8_t> piece) {
        bytes.insert(bytes.end(), piece.begin(), piece.end());
        return Result<>{};
      });
  if (!read) {
    return fail(read.error());
  }
  return bytes;
}

NewFile::~NewFile() {
  if (fd_ >= 0) {
    (void)native_file::close_file(fd_);
  }
}

Result<> NewFile::create() {
  fd_ = native_file::open_new(path_);
  if (fd_ < 0) {
    return failure("cannot create", path_, errno);
  }
  size_ = 0;
  return {};
}

Result<> NewFile::append(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const auto n = native_file::write_some(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return failure("cannot write", path_, n < 0 ? errno : ENOSPC);
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
    size_ += static_cast<std::uint64_t>(n);
  }
  return {};
}

// Closes and removes the file, then creates it afresh; a missing file is no error for fs::remove.
Result<> NewFile::recreate() {
  if (fd_ >= 0) {
    (void)native_file::close_file(std::exchange(fd_, -1));
  }
  std::error_code error;
  fs::remove(path_, error);
  if (error) {
    return fail("cannot remove " + display_text(path_) + ": " + error.message());
  }
  return create();
}

Result<> NewFile::finish() {
  if (!native_file::flush_file(fd_)) {
    return failure("cannot write", path_, errno);
  }
  // fd_ becomes -1 whether or not the close succeeds, so the destructor never closes it again.
  if (native_file::close_file(std::exchange(fd_, -1)) != 0) {
    return failure("cannot write", path_, errno);
  }
  return {};
}

void NewFile::discard() {
  if (fd_ >= 0) {
    (void)native_file::close_file(std::exchange(fd_, -1));
  }
  std::error_code ignored;
  fs::remove(path_, ignored);
}

// create fails when `to` already exists, so a copy never overwrites a file.
Result<> copy_to_new_file(const fs::path& from, const fs::path& to, std::uint64_t max_bytes) {
  NewFile copy(to);
  if (auto created = copy.create(); !created) {
    return created;
  }
  auto copied = read_regular_file_in_pieces(
      from, max_bytes, [&](std::span<const std::uint8_t> piece) { return copy.append(piece); });
  if (!copied) {
    // A failed read removes the partly written copy.
    copy.discard();
    return copied;
  }
  return copy.finish();
}

}  // namespace qel::runtime
