#include "runtime/os/private_files.hpp"

#include <cerrno>
#include <string>
#include <system_error>

#include "runtime/os/native_file.hpp"
#include "runtime/os/path_text.hpp"

namespace qel::runtime {
namespace fs = std::filesystem;

namespace {

std::string system_error_text(int error) {
  return std::generic_category().message(error);
}

Result<> failure(std::string_view what, const fs::path& path, int error) {
  return fail(std::string(what) + " " + display_text(path) + ": " + system_error_text(error));
}

}  // namespace

Result<> make_private_folder(const fs::path& folder) {
  std::error_code error;
  fs::remove_all(folder, error);
  if (error) {
    return fail("cannot remove " + display_text(folder) + ": " + error.message());
  }
  if (!native_file::create_owner_only_folder(folder)) {
    return failure("cannot create", folder, errno);
  }
  return {};
}

Result<> write_new_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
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

Result<std::vector<std::uint8_t>> read_regular_file(const fs::path& path, std::uint64_t max_bytes) {
  const int fd = native_file::open_existing(path);
  if (fd < 0) {
    return fail(failure("cannot open", path, errno).error());
  }
  struct CloseOnExit {
    int fd;
    ~CloseOnExit() { (void)native_file::close_file(fd); }
  } closer{fd};
  const auto size = native_file::regular_file_size(fd);
  if (!size || *size > max_bytes) {
    return fail("cannot read " + display_text(path) + ": not a regular file of at most " +
                std::to_string(max_bytes) + " bytes");
  }
  std::vector<std::uint8_t> bytes;
  std::uint8_t buffer[1U << 16U];
  while (true) {
    const auto n = native_file::read_some(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return fail(failure("cannot read", path, errno).error());
    }
    if (n == 0) {
      return bytes;
    }
    if (bytes.size() + static_cast<std::size_t>(n) > max_bytes) {
      return fail("cannot read " + display_text(path) + ": it grew beyond " +
                  std::to_string(max_bytes) + " bytes");
    }
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
}

}  // namespace qel::runtime
