// Where downloads go on Linux: the XDG download folder the user's user-dirs.dirs names, else
// ~/Downloads, made when missing; never the home folder itself.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "runtime/downloads/files.hpp"
#include "runtime/linux/user_dirs.hpp"

namespace {

namespace fs = std::filesystem;
using qel::runtime::linux_dirs::user_dir;

// Each row gives one user-dirs.dirs text and what user_dir makes of it with HOME taken as
// /home/ana. Both "$HOME/" and "$HOME" give the home folder itself, home / "", and nullopt means
// no line names the key in an accepted form.
TEST(UserDirs, ReadsTheDownloadFolderAsXdgUserDirsWritesIt) {
  const fs::path home = "/home/ana";
  const struct {
    std::string text;
    std::optional<fs::path> expected;
  } cases[] = {
      {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", home / "Downloads"},
      {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/T\xC3\xA9l\xC3\xA9"
       "chargements\"\n",
       home / "T\xC3\xA9l\xC3\xA9"
              "chargements"},
      {"XDG_DOWNLOAD_DIR=\"/data/incoming\"", fs::path("/data/incoming")},
      {"  XDG_DOWNLOAD_DIR = \"$HOME/a b\"\r\n", home / "a b"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/\"", home / ""},
      {"XDG_DOWNLOAD_DIR=\"$HOME\"", home / ""},
      {"XDG_DOWNLOAD_DIR=\"$HOME/a\\\"b\"", home / "a\"b"},
      // The last line counts.
      {"XDG_DOWNLOAD_DIR=\"$HOME/one\"\nXDG_DOWNLOAD_DIR=\"$HOME/two\"", home / "two"},
      // Not of the file's forms: ignored.
      {"XDG_DOWNLOAD_DIR=relative/path", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"relative\"", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"$HOMEWORK/x\"", std::nullopt},
      {"XDG_DOWNLOAD_DIRS=\"/x\"", std::nullopt},
      {"", std::nullopt},
  };
  // The text is streamed with a failure so the failing row shows.
  for (const auto& c : cases) {
    EXPECT_EQ(user_dir(c.text, "XDG_DOWNLOAD_DIR", home), c.expected) << c.text;
  }
}

// Each test gets a temporary root named after itself, with HOME pointing inside it.
// XDG_CONFIG_HOME is unset, so download_folder reads ~/.config/user-dirs.dirs.
class DownloadFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() /
           ("qel-download-folder-" +
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // This clears anything an interrupted earlier run left under the same name.
    fs::remove_all(root);
    fs::create_directories(root / "home" / ".config");
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
  }
  void TearDown() override { fs::remove_all(root); }
  // Each call overwrites the whole file, so only the latest text counts.
  void user_dirs(const std::string& text) {
    std::ofstream(root / "home" / ".config" / "user-dirs.dirs") << text;
  }

  fs::path root;
};

TEST_F(DownloadFolder, IsTheUsersXdgFolderMadeWhenMissing) {
  user_dirs("XDG_DOWNLOAD_DIR=\"$HOME/Incoming\"\n");
  // Incoming does not exist beforehand, so download_folder must create it.
  EXPECT_EQ(qel::runtime::downloads::download_folder(), root / "home" / "Incoming");
  EXPECT_TRUE(fs::is_directory(root / "home" / "Incoming"));
}

TEST_F(DownloadFolder, IsNeverTheHomeFolderItself) {
  // All three texts name either the home folder or no folder, and each one falls back to
  // ~/Downloads.
  for (const std::string text :
       {"XDG_DOWNLOAD_DIR=\"$HOME/\"\n", "XDG_DOWNLOAD_DIR=\"$HOME\"\n", ""}) {
    user_dirs(text);
    EXPECT_EQ(qel::runtime::downloads::download_folder(), root / "home" / "Downloads") << text;
    EXPECT_TRUE(fs::is_directory(root / "home" / "Downloads"));
  }
  // With no user-dirs.dirs at all, the fallback is still ~/Downloads.
  fs::remove(root / "home" / ".config" / "user-dirs.dirs");
  EXPECT_EQ(qel::runtime::downloads::download_folder(), root / "home" / "Downloads");
  // The configuration folder named by XDG_CONFIG_HOME counts instead of ~/.config.
  fs::create_directories(root / "config");
  // The file holds an absolute path, and it takes effect only once XDG_CONFIG_HOME points to its
  // folder.
  std::ofstream(root / "config" / "user-dirs.dirs")
      << "XDG_DOWNLOAD_DIR=\"" << (root / "dl").string() << "\"\n";
  ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  EXPECT_EQ(qel::runtime::downloads::download_folder(), root / "dl");
}

TEST_F(DownloadFolder, ThatCannotBeMadeIsAnError) {
  // No user-dirs.dirs exists here, so the default ~/Downloads is wanted, and a plain file already
  // has that name. The result is then an error, not a path.
  std::ofstream(root / "home" / "Downloads") << "a file, not a folder";
  const auto folder = qel::runtime::downloads::download_folder();
  ASSERT_FALSE(folder);
  EXPECT_TRUE(folder.error().starts_with("cannot make the download folder")) << folder.error();
}

}  // namespace
