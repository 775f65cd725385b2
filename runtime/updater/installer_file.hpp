// A downloaded installer on disk: a file in a private folder of its own (see
// create_private_installer_folder in installer.hpp), removed together with the folder when
// the object ends, so that a failed or abandoned update leaves nothing behind.
#pragma once

#include <filesystem>
#include <utility>

namespace qel::runtime::updater {

class InstallerFile {
 public:
  InstallerFile(std::filesystem::path folder, std::filesystem::path file)
      : folder_(std::move(folder)), file_(std::move(file)) {}
  InstallerFile(InstallerFile&& other) noexcept
      : folder_(std::exchange(other.folder_, {})), file_(std::exchange(other.file_, {})) {}
  InstallerFile& operator=(InstallerFile&& other) noexcept {
    if (this != &other) {
      discard();
      folder_ = std::exchange(other.folder_, {});
      file_ = std::exchange(other.file_, {});
    }
    return *this;
  }
  InstallerFile(const InstallerFile&) = delete;
  InstallerFile& operator=(const InstallerFile&) = delete;
  ~InstallerFile() { discard(); }

  const std::filesystem::path& path() const { return file_; }
  const std::filesystem::path& folder() const { return folder_; }

 private:
  void discard() {
    if (!folder_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(folder_, ignored);
    }
  }

  std::filesystem::path folder_;
  std::filesystem::path file_;
};

}  // namespace qel::runtime::updater
