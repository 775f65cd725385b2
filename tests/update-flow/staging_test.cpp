// Version parts, staged file names and the staging folder's clean-up, on real folders.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "src/auto_update/staging.hpp"
#include "src/auto_update/version_parts.hpp"
#include "tests/updater/support.hpp"

namespace qel::app {
namespace {

namespace fs = std::filesystem;
using runtime::updater::testing::TempDir;

TEST(VersionParts, ParseAndOrder) {
  struct Case {
    std::string text;
    std::optional<VersionParts> parts;
  };
  const std::vector<Case> cases = {
      {"1.4.0", VersionParts{1, 4, 0}},
      {"+1.2", VersionParts{1, 2}},
      {"007.1", VersionParts{7, 1}},
      {"18446744073709551615", VersionParts{18446744073709551615ULL}},
      {"18446744073709551616", std::nullopt},  // overflow
      {"1.4.0-beta.1", std::nullopt},
      {"v1.4.0", std::nullopt},
      {"", std::nullopt},
      {"1..4", std::nullopt},
      {".1", std::nullopt},
      {"1.", std::nullopt},
      {"+", std::nullopt},
      {"-1", std::nullopt},
      {"++1", std::nullopt},
      {"1. 4", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_version_parts(c.text);
    EXPECT_EQ(parsed.has_value(), c.parts.has_value()) << '"' << c.text << '"';
    if (parsed && c.parts) {
      EXPECT_EQ(*parsed, *c.parts) << c.text;
    }
  }
  const auto parts = [](const char* text) { return parse_version_parts(text).value(); };
  EXPECT_LT(parts("1.4"), parts("1.4.0"));
  EXPECT_LT(parts("1.5.0"), parts("1.10.0"));
  EXPECT_LT(parts("1.4.0"), parts("1.4.0.1"));
  EXPECT_EQ(parts("1.4.0"), parts("1.04.0"));
  EXPECT_GT(parts("2"), parts("1.99.99"));
}

TEST(StagedFiles, NamesThatAreStagedInstallers) {
  EXPECT_EQ(staged_file_path("/d", "1.4.0"), fs::path("/d/pending-update-1.4.0.exe"));
  struct Case {
    std::string name;
    std::optional<std::string> version;
  };
  const std::vector<Case> cases = {
      {"pending-update-1.4.0.exe", "1.4.0"},
      {"pending-update-1.04.0.exe", "1.04.0"},
      {"pending-update-+2.exe", "+2"},
      {"pending-update-1.4.0.EXE", std::nullopt},
      {"pending-update-.exe", std::nullopt},
      {"pending-update-1.4.0-beta.exe", std::nullopt},
      {"Pending-update-1.4.0.exe", std::nullopt},
      {"pending-update-1.4.0.exe.minisig", std::nullopt},
      {"pending-update-1.4.0.exe ", std::nullopt},
      {"pending-update-1.4.\xff.exe", std::nullopt},
      {"update-1.4.0.exe", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(staged_version_of(c.name), c.version) << c.name;
  }
}

class StagingFolder : public ::testing::Test {
 protected:
  void touch(const std::string& name, const std::string& content = "x") const {
    std::ofstream(dir_.path() / name, std::ios::binary) << content;
  }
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

  remove_stale_staged(dir_.path(), dir_.path() / "pending-update-1.5.0.exe");
  EXPECT_EQ(names(),
            (std::set<std::string>{"pending-update-1.5.0.exe", "pending-update-1.5.0.exe.minisig",
                                   "notes.txt", "pending-update", "other-pending-update-1.exe",
                                   "pending-update-folder"}));
  remove_stale_staged(dir_.path(), std::nullopt);
  EXPECT_EQ(names(),
            (std::set<std::string>{"notes.txt", "pending-update", "other-pending-update-1.exe",
                                   "pending-update-folder"}));
  remove_stale_staged(dir_.path() / "missing", std::nullopt);  // an unlistable folder: nothing
}

TEST_F(StagingFolder, NewestCandidateIsNumericallyGreatestAndNewerThanRunning) {
  for (const char* name :
       {"pending-update-1.5.0.exe", "pending-update-1.10.0.exe", "pending-update-1.4.0.exe",
        "pending-update-1.9.9.EXE", "pending-update-2.0.0-rc.exe", "notes.txt"}) {
    touch(name);
  }
  const auto newest = newest_staged_candidate(dir_.path(), VersionParts{1, 4, 0});
  ASSERT_TRUE(newest && newest->has_value());
  EXPECT_EQ((*newest)->version, "1.10.0");
  EXPECT_EQ((*newest)->parts, (VersionParts{1, 10, 0}));
  EXPECT_EQ((*newest)->path, dir_.path() / "pending-update-1.10.0.exe");

  const auto none = newest_staged_candidate(dir_.path(), VersionParts{1, 10, 0});
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  EXPECT_FALSE(newest_staged_candidate(dir_.path() / "missing", VersionParts{1}));
}

TEST_F(StagingFolder, StagedInstallerAndSignatureRoundTripWithNoWorkingFileLeft) {
  const std::vector<std::uint8_t> bytes = {0, 1, 2, 0xff, 'M', 'Z'};
  const auto staged = stage_installer(dir_.path(), "1.5.0", bytes, "c2lnbmF0dXJl");
  ASSERT_TRUE(staged) << staged.error();
  EXPECT_EQ(*staged, dir_.path() / "pending-update-1.5.0.exe");
  EXPECT_EQ(names(), (std::set<std::string>{"pending-update-1.5.0.exe",
                                            "pending-update-1.5.0.exe.minisig"}));
  const auto read = read_staged(*staged);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->bytes, bytes);
  EXPECT_EQ(read->signature, "c2lnbmF0dXJl");

  // Staging the same version again replaces both files whole.
  ASSERT_TRUE(stage_installer(dir_.path(), "1.5.0", std::vector<std::uint8_t>{7}, "b3RoZXI="));
  EXPECT_EQ(read_staged(*staged)->bytes, std::vector<std::uint8_t>{7});

  // A staged installer without its signature cannot be read as staged.
  fs::remove(staged_signature_path(*staged));
  EXPECT_FALSE(read_staged(*staged));
}

TEST_F(StagingFolder, AFailedWriteLeavesNoFileUnderAStagedName) {
  // The folder is taken away; nothing is created in its place.
  const fs::path gone = dir_.path() / "gone";
  const auto staged = stage_installer(gone, "1.5.0", std::vector<std::uint8_t>{1}, "c2ln");
  ASSERT_FALSE(staged);
  EXPECT_NE(staged.error().find("cannot create"), std::string::npos) << staged.error();
  EXPECT_FALSE(fs::exists(gone));
  // /dev/full takes no bytes: the write fails at flush and the working file is removed.
  if (fs::exists("/dev/full")) {
    const fs::path folder = dir_.path() / "full";
    fs::create_directory(folder);
    fs::create_symlink("/dev/full", folder / "staging.partial");
    const auto full = stage_installer(folder, "1.5.0", std::vector<std::uint8_t>(4096, 1), "c2ln");
    ASSERT_FALSE(full);
    EXPECT_NE(full.error().find("cannot write"), std::string::npos) << full.error();
    EXPECT_FALSE(fs::exists(folder / "pending-update-1.5.0.exe"));
    EXPECT_FALSE(fs::exists(folder / "pending-update-1.5.0.exe.minisig"));
  }
}

}  // namespace
}  // namespace qel::app
