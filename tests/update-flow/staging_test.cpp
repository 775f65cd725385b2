// Staged file names, the staging folder's clean-up and its file handling, on real folders.
#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <csignal>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "runtime/os/path_text.hpp"
#include "runtime/os/private_files.hpp"
#include "src/auto_update/staging.hpp"
#include "tests/updater/support.hpp"

namespace qel::app {
namespace {

namespace fs = std::filesystem;
using runtime::updater::testing::TempDir;

// staged_version_of accepts a name only when it is the exact lowercase prefix, then a full
// semantic version, then lowercase ".exe"; anything else, including a trailing space, the
// signature file, a wrong case or an invalid byte, gives nullopt.
TEST(StagedFiles, NamesThatAreStagedInstallers) {
  EXPECT_EQ(staged_file_path("/d", "1.4.0"), fs::path("/d/pending-update-1.4.0.exe"));
  struct Case {
    std::string name;
    std::optional<std::string> version;
  };
  const std::vector<Case> cases = {
      {"pending-update-1.4.0.exe", "1.4.0"},
      {"pending-update-1.4.0-beta.1.exe", "1.4.0-beta.1"},
      {"pending-update-2.0.0-rc.1+build.7.exe", "2.0.0-rc.1+build.7"},
      {"pending-update-1.04.0.exe", std::nullopt},  // not a semantic version
      {"pending-update-1.4.exe", std::nullopt},
      {"pending-update-+2.exe", std::nullopt},
      {"pending-update-1.4.0.EXE", std::nullopt},
      {"pending-update-.exe", std::nullopt},
      {"Pending-update-1.4.0.exe", std::nullopt},
      {"pending-update-1.4.0.exe.minisig", std::nullopt},
      {"pending-update-1.4.0.exe ", std::nullopt},
      {"pending-update-1.4.\xff.exe", std::nullopt},
      {"update-1.4.0.exe", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto version = staged_version_of(c.name);
    // The parsed version's text must equal the text in the name, so pre-release and build parts
    // such as "-rc.1+build.7" are kept unchanged.
    EXPECT_EQ(version ? std::optional(version->text()) : std::nullopt, c.version) << c.name;
  }
}

// utf8_of_utf16 answers nullopt instead of throwing when a name cannot be converted.
TEST(StagedFiles, WindowsNamesConvertWithoutThrowing) {
  struct Case {
    std::u16string units;
    std::optional<std::string> utf8;
  };
  // A well-formed surrogate pair becomes one four-byte UTF-8 sequence, and é becomes two bytes; a
  // lone high half, a lone low half, or a low half before a high half has no UTF-8 form.
  const std::vector<Case> cases = {
      {u"pending-update-1.4.0.exe", "pending-update-1.4.0.exe"},
      {u"caf\u00e9-\U0001F600", "caf\xc3\xa9-\xf0\x9f\x98\x80"},
      {std::u16string(u"pending-update-") + char16_t{0xD800} + u".exe", std::nullopt},
      {std::u16string(u"x") + char16_t{0xDC00}, std::nullopt},
      {std::u16string{char16_t{0xDC00}, char16_t{0xD800}}, std::nullopt},  // reversed pair
      {std::u16string{char16_t{0xD83D}}, std::nullopt},                    // high half at the end
  };
  for (const auto& c : cases) {
    EXPECT_EQ(runtime::utf8_of_utf16(c.units), c.utf8);
  }
}

// Each test gets a fresh temporary folder through dir_.
class StagingFolder : public ::testing::Test {
 protected:
  void touch(const std::string& name, const std::string& content = "x") const {
    std::ofstream(dir_.path() / name, std::ios::binary) << content;
  }
  // Lists only the folder's direct entries by name, with subfolders included, so a survivor of any
  // kind shows up.
  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      out.insert(entry.path().filename().string());
    }
    return out;
  }
  TempDir dir_;
};

TEST_F(StagingFolder, RemoveStaleDeletesEveryPendingFileButTheOneKept) {
  for (const char* name :
       {"pending-update-1.4.0.exe", "pending-update-1.4.0.exe.minisig", "pending-update-1.5.0.exe",
        "pending-update-1.5.0.exe.minisig", "pending-update-1.4.0.EXE", "pending-update-.exe",
        "pending-update-1.4.0-beta.exe", "pending-update-", "notes.txt", "pending-update",
        "other-pending-update-1.exe"}) {
    touch(name);
  }
  fs::create_directory(dir_.path() / "pending-update-folder");

  // Every regular file whose name starts with "pending-update-" is deleted, even ones whose
  // version does not parse, such as "pending-update-.exe"; the kept installer keeps its ".minisig"
  // as well. A folder with that prefix, "pending-update" without the dash, and a name with another
  // prefix all stay.
  remove_stale_staged(dir_.path(), dir_.path() / "pending-update-1.5.0.exe");
  EXPECT_EQ(names(),
            (std::set<std::string>{"pending-update-1.5.0.exe", "pending-update-1.5.0.exe.minisig",
                                   "notes.txt", "pending-update", "other-pending-update-1.exe",
                                   "pending-update-folder"}));
  // With nothing to keep, both files of the last pair go too.
  remove_stale_staged(dir_.path(), std::nullopt);
  EXPECT_EQ(names(),
            (std::set<std::string>{"notes.txt", "pending-update", "other-pending-update-1.exe",
                                   "pending-update-folder"}));
  // The only check is that a folder that cannot be listed causes no exception.
  remove_stale_staged(dir_.path() / "missing", std::nullopt);  // an unlistable folder: nothing
}

TEST_F(StagingFolder, NewestCandidateHasTheHighestPrecedenceAboveTheFloor) {
  for (const char* name :
       {"pending-update-1.5.0.exe", "pending-update-1.10.0.exe", "pending-update-1.4.0.exe",
        "pending-update-1.9.9.EXE", "pending-update-1.10.0-rc.1.exe", "notes.txt"}) {
    touch(name);
  }
  // Parses a fixed version text, throwing through value() if it is invalid.
  const auto version = [](const char* text) {
    return runtime::updater::parse_version(text).value();
  };
  struct Case {
    const char* floor;
    std::optional<std::string> newest;
  };
  // With floor 1.4.0, 1.10.0 beats 1.5.0 because parts compare as numbers, 1.9.9.EXE is no
  // candidate, and the 1.10.0 release beats its rc.1. A candidate must be strictly above the
  // floor, so 1.10.0 and 1.10.0+build.2, which have equal precedence, leave none.
  const std::vector<Case> cases = {
      {"1.4.0", "1.10.0"},  // numeric, not textual, order; a release above its pre-release
      {"1.10.0-rc.0", "1.10.0"},
      {"1.10.0", std::nullopt},
      {"1.10.0+build.2", std::nullopt},  // build metadata does not count
  };
  for (const auto& c : cases) {
    const auto newest = newest_staged_candidate(dir_.path(), version(c.floor));
    // The outer result fails only on a folder it cannot list; an empty inner optional means there
    // is no candidate.
    ASSERT_TRUE(newest) << newest.error();
    EXPECT_EQ(newest->has_value() ? std::optional((*newest)->version) : std::nullopt, c.newest)
        << c.floor;
    if (newest->has_value()) {
      EXPECT_EQ((*newest)->path, dir_.path() / ("pending-update-" + *c.newest + ".exe"));
    }
  }
  touch("pending-update-2.0.0-rc.1.exe");
  // 2.0.0-rc.1 beats 1.10.0 because the major number is compared first; a pre-release only loses
  // to its own release.
  EXPECT_EQ((*newest_staged_candidate(dir_.path(), version("1.4.0")))->version, "2.0.0-rc.1");
  // A missing folder is an error here, whereas remove_stale_staged silently ignores one.
  EXPECT_FALSE(newest_staged_candidate(dir_.path() / "missing", version("1.0.0")));
}

TEST_F(StagingFolder, StagedInstallerAndSignatureRoundTripWithNoWorkingFileLeft) {
  const std::vector<std::uint8_t> bytes = {0, 1, 2, 0xff, 'M', 'Z'};
  // The signature text goes into a ".minisig" file next to the installer, and the returned path is
  // the installer's.
  const auto staged = stage_installer(dir_.path(), "1.5.0", bytes, "c2lnbmF0dXJl");
  ASSERT_TRUE(staged) << staged.error();
  EXPECT_EQ(*staged, dir_.path() / "pending-update-1.5.0.exe");
  // The working folder used while staging is gone once the call returns.
  EXPECT_EQ(names(), (std::set<std::string>{"pending-update-1.5.0.exe",
                                            "pending-update-1.5.0.exe.minisig"}));
  const auto read = read_staged(*staged);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(runtime::updater::testing::read_bytes(read->file), bytes);
  EXPECT_EQ(read->signature, "c2lnbmF0dXJl");

  // Staging the same version again replaces both files whole.
  ASSERT_TRUE(stage_installer(dir_.path(), "1.5.0", std::vector<std::uint8_t>{7}, "b3RoZXI="));
  // A second staging of the same version replaces the installer's bytes as well as its signature.
  EXPECT_EQ(runtime::updater::testing::read_bytes(read_staged(*staged)->file),
            std::vector<std::uint8_t>{7});

  // A staged installer without its signature cannot be read as staged.
  fs::remove(staged_signature_path(*staged));
  // The signature file is required, so an installer alone does not read as staged.
  EXPECT_FALSE(read_staged(*staged));
}

TEST_F(StagingFolder, AFullDiskKeepsTheEarlierPairWhole) {
  const std::vector<std::uint8_t> old_bytes = {'o', 'l', 'd'};
  ASSERT_TRUE(stage_installer(dir_.path(), "1.5.0", old_bytes, "b2xk"));
  // Files may not grow beyond 1 KiB: the signature fits, the new installer does not.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Ignoring SIGXFSZ makes an oversized write fail with an error instead of killing the test
  // process.
  const auto saved_handler = std::signal(SIGXFSZ, SIG_IGN);
  // Only the soft limit is lowered to 1024 bytes; the hard limit is kept so that the saved limit
  // can be restored.
  const rlimit small{1024, saved.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const auto full =
      stage_installer(dir_.path(), "1.5.0", std::vector<std::uint8_t>(4096, 1), "bmV3");
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, saved_handler);

  ASSERT_FALSE(full);
  EXPECT_NE(full.error().find("cannot write"), std::string::npos) << full.error();
  // The earlier pair is still read whole, with the old installer alongside the old signature
  // rather than one of them replaced.
  const auto kept = read_staged(staged_file_path(dir_.path(), "1.5.0"));
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(runtime::updater::testing::read_bytes(kept->file), old_bytes);
  EXPECT_EQ(kept->signature, "b2xk");
  // The failed attempt leaves no working files behind.
  EXPECT_EQ(names(), (std::set<std::string>{"pending-update-1.5.0.exe",
                                            "pending-update-1.5.0.exe.minisig"}));

  // The folder itself gone: nothing is created in its place.
  const fs::path gone = dir_.path() / "gone";
  const auto staged = stage_installer(gone, "1.5.0", std::vector<std::uint8_t>{1}, "c2ln");
  ASSERT_FALSE(staged);
  EXPECT_NE(staged.error().find("cannot create"), std::string::npos) << staged.error();
  // A missing staging folder is not recreated; the call fails with "cannot create".
  EXPECT_FALSE(fs::exists(gone));
}

TEST_F(StagingFolder, PlantedLinksAreNeverFollowed) {
  TempDir elsewhere;
  const fs::path victim = elsewhere.path() / "victim";
  std::ofstream(victim) << "precious";
  // Links where the working folder, the staged installer and its signature go.
  fs::create_directory_symlink(elsewhere.path(), dir_.path() / "staging.partial");
  fs::create_symlink(victim, dir_.path() / "pending-update-1.5.0.exe");
  fs::create_symlink(victim, dir_.path() / "pending-update-1.5.0.exe.minisig");

  // Staging still succeeds, replacing each link instead of writing through it.
  const auto staged = stage_installer(dir_.path(), "1.5.0", std::vector<std::uint8_t>{'n'}, "c2ln");
  ASSERT_TRUE(staged) << staged.error();
  EXPECT_EQ(runtime::updater::testing::read_text(victim), "precious");
  // The outside folder still holds only the victim, so nothing was written into it through the
  // linked working folder.
  EXPECT_EQ(fs::directory_iterator(elsewhere.path())->path(), victim) << "nothing written there";
  // symlink_status shows the staged name is now a regular file, not a link.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(*staged)));
  EXPECT_EQ(runtime::updater::testing::read_bytes(read_staged(*staged)->file),
            std::vector<std::uint8_t>{'n'});
  EXPECT_EQ(names(), (std::set<std::string>{"pending-update-1.5.0.exe",
                                            "pending-update-1.5.0.exe.minisig"}));

  // A link under a staged name is not read through.
  fs::remove(*staged);
  fs::create_symlink(victim, *staged);
  const auto linked = read_staged(*staged);
  // read_staged does not open a link placed under a staged name, and reports "cannot open".
  ASSERT_FALSE(linked);
  EXPECT_NE(linked.error().find("cannot open"), std::string::npos) << linked.error();
}

TEST_F(StagingFolder, WorkingFilesAreCreatedExclusivelyInAnOwnerOnlyFolder) {
  const fs::path folder = dir_.path() / "work";
  fs::create_directory(folder);
  std::ofstream(folder / "leftover") << "x";
  // make_private_folder replaces an existing folder and its contents with an empty one.
  ASSERT_TRUE(runtime::make_private_folder(folder));
  EXPECT_TRUE(fs::is_empty(folder)) << "a leftover folder is replaced";
  struct stat status {};
  ASSERT_EQ(::lstat(folder.c_str(), &status), 0);
  // Only the permission bits are compared: the folder is owner-only, 0700.
  EXPECT_EQ(status.st_mode & 0777U, 0700U);

  const std::vector<std::uint8_t> bytes = {1, 2, 3};
  // write_new_file creates the file with owner-only mode 0600.
  ASSERT_TRUE(runtime::write_new_file(folder / "a", bytes));
  ASSERT_EQ(::lstat((folder / "a").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777U, 0600U);
  EXPECT_FALSE(runtime::write_new_file(folder / "a", bytes)) << "an existing file is not reused";
  fs::create_symlink(folder / "target", folder / "link");
  // Writing to a link fails, and the link's target is not created.
  EXPECT_FALSE(runtime::write_new_file(folder / "link", bytes)) << "a link is not followed";
  EXPECT_FALSE(fs::exists(folder / "target"));
}

}  // namespace
}  // namespace qel::app
