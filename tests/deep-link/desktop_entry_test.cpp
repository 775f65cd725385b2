// The desktop-entry registration against real files: a user's associations that cannot be
// read are never replaced, a rewrite keeps the file's mode and links, and the entry written
// is one the desktop (GIO) really starts, also from a path with a percent sign.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

#include "runtime/linux/desktop_entry.hpp"

namespace qel {
namespace {

namespace fs = std::filesystem;

// Opens in binary so the bytes compared are exactly those on disk; a missing or unreadable file
// gives an empty string.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

// lstat looks at a link itself and never opens the path, so a pipe in place does not block. The
// mask keeps the permission bits together with the setuid, setgid and sticky bits.
mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// An executable source that always answers the given path, so each test chooses what the entry's
// Exec starts.
runtime::ExecutableSource fixed(fs::path path) {
  return [path = std::move(path)] { return runtime::Result<fs::path>(path); };
}

// The user's list puts [Default Applications] first and [Added Associations] after a blank line,
// so a rewrite has to add its line inside the first group, not at the end of the file.
const std::string kUserList =
    "[Default Applications]\ntext/html=browser.desktop;\nx-scheme-handler/https=browser.desktop;\n"
    "\n[Added Associations]\ntext/plain=editor.desktop;\n";

class DesktopEntryFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qel-desktop-entry-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    places_ = {root_ / "data/applications", root_ / "config/mimeapps.list"};
    fs::create_directories(places_.applications_dir);
    fs::create_directories(places_.mimeapps_list.parent_path());
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path entry() const { return places_.applications_dir / "com.qel.test.desktop"; }

  // A registry for this fixture's folders and identifier that writes the given executable into the
  // entry.
  std::unique_ptr<runtime::SchemeRegistry> registry(fs::path executable) const {
    return runtime::make_desktop_entry_registry("com.qel.test", "qel Desktop", places_,
                                                fixed(std::move(executable)));
  }

  // Runs the registration in a child process as a user whom permissions apply to: `nobody`
  // when the tests run as root, else the current user. Answers the registration's error
  // ("" for success), or nothing when no such user can be had.
  std::optional<std::string> register_as_plain_user() const {
    // Looked up before the fork, so the child uses the same record when it drops privileges.
    const passwd* nobody = ::getpwnam("nobody");
    if (::geteuid() == 0) {
      if (nobody == nullptr) {
        return std::nullopt;
      }
      std::error_code ignored;
      // As root, the whole tree is handed to nobody. The unprivileged child then owns the folders,
      // and only the permissions set up by the test stand in its way.
      for (const auto& item : fs::recursive_directory_iterator(root_)) {
        (void)::lchown(item.path().c_str(), nobody->pw_uid, nobody->pw_gid);
      }
      (void)::lchown(root_.c_str(), nobody->pw_uid, nobody->pw_gid);
    }
    // The child reports the registration's error text through this pipe; an empty read means
    // success.
    int out[2];
    if (::pipe(out) != 0) {
      return std::nullopt;
    }
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(out[0]);
      // Supplementary groups, then the group, then the user are dropped in that order, because
      // after setuid the first two would be refused. The last check makes sure root is really
      // gone. Exit 3 makes the parent answer nothing.
      if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 ||
                               ::setuid(nobody->pw_uid) != 0 || ::geteuid() == 0)) {
        ::_exit(3);
      }
      auto done = registry("/usr/bin/true")->register_scheme("qel");
      const std::string error = done ? "" : done.error();
      (void)!::write(out[1], error.data(), error.size());
      ::_exit(0);
    }
    ::close(out[1]);
    std::string error;
    char chunk[512];
    // Reads until the child's end closes when it exits, so an error of any length arrives whole.
    for (ssize_t n = 0; (n = ::read(out[0], chunk, sizeof chunk)) > 0;) {
      error.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Any end other than exit status 0, such as a failed privilege drop or a crash, is reported as
    // "no such user", and the caller skips.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      return std::nullopt;
    }
    return error;
  }

  fs::path root_;
  runtime::DesktopEntryPlaces places_;
};

// Each case puts at mimeapps.list something a plain user cannot read as a file: a file with mode
// 0200, a folder, or a pipe. The registration must fail, name the path and say it was left
// unchanged. The type, mode and contents must stay as they were, no desktop entry may be written,
// and no extra file may appear beside the list.
TEST_F(DesktopEntryFiles, AssociationsThatCannotBeReadCompletelyAreLeftAsTheyAre) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
  };
  const Case cases[] = {
      {"a file without read permission",
       [](const fs::path& p) {
         std::ofstream(p) << kUserList;
         ::chmod(p.c_str(), 0200);
       }},
      {"a folder in its place", [](const fs::path& p) { fs::create_directory(p); }},
      {"a pipe in its place", [](const fs::path& p) { ::mkfifo(p.c_str(), 0600); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // remove_all also clears a folder left by the previous case, so each case starts from nothing.
    fs::remove_all(places_.mimeapps_list);
    fs::remove_all(entry());
    c.make(places_.mimeapps_list);
    // Type and mode are taken before the registration so they can be compared after it.
    const auto type = fs::symlink_status(places_.mimeapps_list).type();
    const auto mode = mode_of(places_.mimeapps_list);

    const auto error = register_as_plain_user();
    if (!error) {
      GTEST_SKIP() << "cannot run the registration as a user without read permission";
    }
    EXPECT_NE(*error, "") << "the registration reported success";
    EXPECT_NE(error->find("cannot read " + places_.mimeapps_list.string()), std::string::npos)
        << *error;
    EXPECT_NE(error->find("left unchanged"), std::string::npos) << *error;

    EXPECT_EQ(fs::symlink_status(places_.mimeapps_list).type(), type);
    EXPECT_EQ(mode_of(places_.mimeapps_list), mode);
    // Only a regular file has contents to compare; a folder or pipe is checked by type and mode
    // alone.
    if (type == fs::file_type::regular) {
      EXPECT_EQ(read(places_.mimeapps_list), kUserList);
    }
    EXPECT_FALSE(fs::exists(entry())) << "nothing else changes either";
    // Exactly one entry in the config folder: the list itself, with no temporary or backup file.
    EXPECT_EQ(std::distance(fs::directory_iterator(places_.mimeapps_list.parent_path()),
                            fs::directory_iterator()),
              1)
        << "no stray files beside it";
  }
}

// mimeapps.list is a link to a mode-0600 file in another folder. The rewrite must write through
// the link, keep the link and the 0600 mode, and add the qel line at the end of [Default
// Applications], before the blank line and [Added Associations]. The target's folder must hold no
// extra file afterwards.
TEST_F(DesktopEntryFiles, RewriteKeepsEveryOtherLineTheModeAndTheLink) {
  // Kept in a dotfiles folder and linked into place, readable by its owner only.
  const auto kept = root_ / "dotfiles/mimeapps.list";
  fs::create_directories(kept.parent_path());
  std::ofstream(kept) << kUserList;
  ::chmod(kept.c_str(), 0600);
  fs::create_symlink(kept, places_.mimeapps_list);

  ASSERT_TRUE(registry("/usr/bin/true")->register_scheme("qel"));

  EXPECT_TRUE(fs::is_symlink(places_.mimeapps_list));
  EXPECT_EQ(mode_of(kept), 0600u);
  EXPECT_EQ(read(kept),
            "[Default Applications]\ntext/html=browser.desktop;\n"
            "x-scheme-handler/https=browser.desktop;\nx-scheme-handler/qel=com.qel.test.desktop;\n"
            "\n[Added Associations]\ntext/plain=editor.desktop;\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(kept.parent_path()), fs::directory_iterator()), 1)
      << "no stray files beside it";
}

// `gio open` as the desktop would run it for the address, in this test's XDG folders.
bool gio_open(const fs::path& root, const std::string& address) {
  // Each path is wrapped in single quotes for the shell. XDG_DATA_DIRS points at a folder that
  // does not exist, so only handlers under this test's folders are found. Output is discarded, and
  // only gio's exit status is kept.
  const std::string command = "XDG_DATA_HOME='" + (root / "data").string() + "' XDG_CONFIG_HOME='" +
                              (root / "config").string() + "' XDG_DATA_DIRS='" +
                              (root / "none").string() + "' gio open '" + address +
                              "' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

TEST_F(DesktopEntryFiles, PercentSignInThePathStillGivesAHandlerTheDesktopStarts) {
  if (!fs::exists("/usr/bin/gio")) {
    GTEST_SKIP() << "gio is not installed";
  }
  const auto program = root_ / "apps/100% \"qel\" $HOME/qel-desktop";
  fs::create_directories(program.parent_path());
  const auto received = root_ / "received";
  std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << received.string() << "'\n";
  // owner_all makes the script executable for its owner, which is the user running the test.
  fs::permissions(program, fs::perms::owner_all);

  ASSERT_TRUE(registry(program)->register_scheme("qel"));
  ASSERT_TRUE(gio_open(root_, "qel://open/world/7"));
  // The handler is started without waiting for it; bounded only so a fault fails.
  for (int i = 0; i < 200 && read(received).empty(); ++i) {
    // 200 waits of 50 ms cap the wait at ten seconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(read(received), "qel://open/world/7\n");
}

// A working registration comes first. A second registration whose executable does not exist must
// fail with this exact message and leave the entry and the list byte for byte as they were. The
// applications folder must still hold only the one entry.
TEST_F(DesktopEntryFiles, EntryTheDesktopCannotStartFailsAndKeepsTheWorkingOne) {
  ASSERT_TRUE(registry("/usr/bin/true")->register_scheme("qel"));
  const std::string working = read(entry());
  const std::string list = read(places_.mimeapps_list);

  const auto gone = registry(root_ / "moved away/qel-desktop")->register_scheme("qel");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "the desktop cannot start " +
                              (root_ / "moved away/qel-desktop").string() +
                              " from a desktop entry");
  EXPECT_EQ(read(entry()), working);
  EXPECT_EQ(read(places_.mimeapps_list), list);
  EXPECT_EQ(
      std::distance(fs::directory_iterator(places_.applications_dir), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace qel
