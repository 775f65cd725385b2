// The Linux form of a download's file operations (runtime/downloads/files.hpp).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include "runtime/downloads/file_name.hpp"
#include "runtime/downloads/files.hpp"
#include "runtime/linux/user_dirs.hpp"
#include "runtime/os/path_text.hpp"

namespace qel::runtime::downloads {
namespace {

// Numbered alternatives tried before giving up on a name.
constexpr unsigned kMaxNumber = 9999;

std::string error_text(int number) {
  return std::error_code(number, std::generic_category()).message();
}

bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code error;
  return std::filesystem::weakly_canonical(a, error) == std::filesystem::weakly_canonical(b, error);
}

std::optional<std::filesystem::path> configured_folder(const std::filesystem::path& home) {
  std::filesystem::path config;
  if (const char* value = std::getenv("XDG_CONFIG_HOME"); value != nullptr && value[0] == '/') {
    config = value;
  } else {
    config = home / ".config";
  }
  std::ifstream file(config / "user-dirs.dirs");
  if (!file) {
    return std::nullopt;
  }
  std::ostringstream text;
  text << file.rdbuf();
  return linux_dirs::user_dir(text.str(), "XDG_DOWNLOAD_DIR", home);
}

// Moves `from` to `to` unless `to` exists. False with EEXIST when it does.
bool move_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to,
                            int& error) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return true;
  }
  error = errno;
  if (error != EINVAL && error != ENOSYS) {
    return false;
  }
  // A file system without the no-replace rename: a hard link fails on an existing name too.
  if (::link(from.c_str(), to.c_str()) != 0) {
    error = errno;
    return false;
  }
  ::unlink(from.c_str());
  return true;
}

}  // namespace

Result<std::filesystem::path> download_folder() {
  const char* home_text = std::getenv("HOME");
  if (home_text == nullptr || home_text[0] != '/') {
    return fail("cannot find the download folder: HOME is not an absolute path");
  }
  const std::filesystem::path home(home_text);
  auto folder = configured_folder(home);
  // A user without a download folder of their own has xdg-user-dirs point it at the home
  // folder; downloads never go loose into the home folder.
  if (!folder || same_folder(*folder, home)) {
    folder = home / "Downloads";
  }
  std::error_code error;
  std::filesystem::create_directories(*folder, error);
  if (error || !std::filesystem::is_directory(*folder, error)) {
    return fail("cannot make the download folder " + display_text(*folder) + ": " +
                (error ? error.message() : "it is not a folder"));
  }
  return *folder;
}

Result<std::filesystem::path> reserve_partial(const std::filesystem::path& folder,
                                              std::string_view name) {
  for (unsigned number = 0; number <= kMaxNumber; ++number) {
    const std::string candidate = numbered_name(name, number) + std::string(kPartialSuffix);
    const auto path = folder / candidate;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    if (errno != EEXIST) {
      return fail("cannot save the download in " + display_text(folder) + ": " + error_text(errno));
    }
  }
  return fail("cannot save the download in " + display_text(folder) + ": too many files named " +
              std::string(name));
}

Result<std::filesystem::path> place(const std::filesystem::path& partial,
                                    const std::filesystem::path& folder, std::string_view name) {
  struct stat status {};
  if (::stat(partial.c_str(), &status) != 0) {
    return fail("the downloaded file went missing: " + error_text(errno));
  }
  // Read and write as the engine made it, never execute.
  if ((status.st_mode & 0111) != 0 && ::chmod(partial.c_str(), status.st_mode & 0666) != 0) {
    return fail("cannot save the download: " + error_text(errno));
  }
  for (unsigned number = 0; number <= kMaxNumber; ++number) {
    const auto target = folder / numbered_name(name, number);
    int error = 0;
    if (move_without_replacing(partial, target, error)) {
      return target;
    }
    if (error != EEXIST) {
      return fail("cannot save the download: " + error_text(error));
    }
  }
  return fail("cannot save the download: too many files named " + std::string(name));
}

}  // namespace qel::runtime::downloads
