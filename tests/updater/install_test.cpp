// Install: the verified installer is written to a private folder, started detached with the
// mode's switches and the shell's arguments, and the process ends with status 0.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "tests/updater/service_fixture.hpp"

namespace qel::runtime::updater::testing {
namespace {

// Waits for a file that another process writes; gives up after a generous bound.
bool appears(const std::filesystem::path& path) {
  for (int i = 0; i < 300 && !std::filesystem::exists(path); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return std::filesystem::exists(path);
}

class InstallTest : public UpdateServiceTest {
 protected:
  void SetUp() override {
    UpdateServiceTest::SetUp();
    if (IsSkipped()) {
      return;
    }
    // Installers go to a temporary folder the test can inspect.
    tmp_ = std::make_unique<TmpDirOverride>();
  }
  void TearDown() override { tmp_.reset(); }

  // A test installer that writes its own path and its arguments, one a line, to `record`.
  std::filesystem::path recording_installer(const std::filesystem::path& record) const {
    auto script = dir_->path() / "recording-installer.AppImage";
    write_text(script,
               "#!/bin/sh\n{ printf '%s\\n' \"$0\"; for a in \"$@\"; do printf '%s\\n' "
               "\"$a\"; done; } > '" +
                   record.string() + ".partial'\nmv '" + record.string() + ".partial' '" +
                   record.string() + "'\n");
    return script;
  }

  // Serves the installer with its signature, checks and downloads it.
  std::pair<UpdateDescriptor, InstallerFile> offer(const Updater& updater,
                                                   const std::filesystem::path& file) {
    json m = manifest("0.2.0");
    m["signature"] = signed_release(file, "0.2.0");
    server_->set_routes(
        {{kHostedPath, answer(m)}, {"/files/installer.AppImage", {{"file", file}}}});
    auto update = updater.check();
    EXPECT_TRUE(update.has_value() && update->has_value());
    auto downloaded = updater.download(**update);
    EXPECT_TRUE(downloaded.has_value()) << downloaded.error();
    return {**update, std::move(downloaded).value()};
  }

  std::vector<std::filesystem::path> temporary_entries() const {
    std::vector<std::filesystem::path> out;
    for (const auto& entry : std::filesystem::directory_iterator(tmp_->path())) {
      out.push_back(entry.path());
    }
    return out;
  }

  std::unique_ptr<TmpDirOverride> tmp_;
};

TEST_F(InstallTest, StartsTheVerifiedInstallerAndEndsTheProcess) {
  // The arguments the shell was started with: given, or by default this process's own.
  const std::vector<std::string> own = lines_of([] {
    std::string text = read_text("/proc/self/cmdline");
    std::replace(text.begin(), text.end(), '\0', '\n');
    return text;
  }());
  const std::vector<std::string> given = {"qel:open?item=7", "--flag with space", ""};
  struct Case {
    std::string what;
    std::optional<std::vector<std::string>> shell_arguments;
    std::vector<std::string> expected_after_args;
  };
  const std::vector<Case> cases = {
      {"given arguments", given, given},
      {"this process's arguments", std::nullopt, std::vector(own.begin() + 1, own.end())},
  };
  int run = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto record = dir_->path() / ("record-" + std::to_string(++run));
    UpdaterOptions options = test_options();
    options.shell_arguments = c.shell_arguments;
    const Updater updater = make_updater(default_endpoints(), options);
    const auto installer = recording_installer(record);
    auto [update, downloaded] = offer(updater, installer);
    const auto bytes = read_bytes(installer);

    EXPECT_EXIT((void)updater.install(update, std::move(downloaded)), ::testing::ExitedWithCode(0),
                "");

    ASSERT_TRUE(appears(record)) << "the installer did not run";
    const auto lines = lines_of(read_text(record));
    ASSERT_GE(lines.size(), 5U);
    std::vector<std::string> expected = {"/P", "/R", "/UPDATE", "/ARGS"};
    expected.insert(expected.end(), c.expected_after_args.begin(), c.expected_after_args.end());
    EXPECT_EQ(std::vector(lines.begin() + 1, lines.end()), expected);

    // The installer ran from a folder of its own, private to this user, in the temporary
    // directory; its file holds exactly the verified bytes.
    const std::filesystem::path started(lines[0]);
    EXPECT_EQ(started.parent_path().parent_path(), tmp_->path());
    EXPECT_EQ(started.filename(), "qel-0.2.0.AppImage");
    struct stat folder {};
    ASSERT_EQ(::stat(started.parent_path().c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777U, 0700U);
    EXPECT_EQ(folder.st_uid, ::geteuid());
    EXPECT_EQ(read_bytes(started), bytes);
    std::filesystem::remove_all(started.parent_path());
  }
}

TEST_F(InstallTest, NeverStartsAFileThatDoesNotVerifyAndLeavesNothingBehind) {
  const auto record = dir_->path() / "record-refused";
  const Updater updater = make_updater();
  const auto installer = recording_installer(record);
  const UpdateDescriptor update = offer(updater, installer).first;
  const auto bytes = read_bytes(installer);

  const auto tampered = dir_->path() / "tampered.AppImage";
  write_text(tampered, read_text(installer) + "id\n");
  UpdateDescriptor other_key = update;
  other_key.signature =
      other_key_->sign(installer, release_comment(kProduct, "0.2.0", kThisPlatform));
  // Installing the genuine 0.2.0 installer under another version's name.
  UpdateDescriptor renamed = update;
  renamed.version = "9.9.9";
  UpdateDescriptor unsigned_update = update;
  unsigned_update.signature.clear();
  const auto fifo = dir_->path() / "fifo.AppImage";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  const std::vector<
      std::tuple<std::string, UpdateDescriptor, std::filesystem::path, std::string_view>>
      cases = {
          {"tampered file", update, tampered, minisign::kVerificationFailed},
          {"another key", other_key, installer, minisign::kDifferentKey},
          {"no signature", unsigned_update, installer, minisign::kInvalidEncoding},
          {"signed as another version", renamed, installer, kUnboundSignature},
          {"a FIFO, never waited for", update, fifo, "not a regular file"},
      };
  for (const auto& [what, descriptor, file, error] : cases) {
    SCOPED_TRACE(what);
    // A file kept elsewhere (a staged one) is copied into a private folder and checked there.
    const auto result = updater.install_file(descriptor, file);
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(result.error().find(error), std::string::npos) << result.error();
  }
  EXPECT_TRUE(temporary_entries().empty()) << "nothing may be left";
  EXPECT_FALSE(std::filesystem::exists(record)) << "nothing may be started";
}

TEST_F(InstallTest, ReportsAnInstallerTheSystemCannotStart) {
  const auto not_a_program = dir_->path() / "not-a-program.AppImage";
  write_text(not_a_program, "this is not a program\n");
  const Updater updater = make_updater();
  auto [update, downloaded] = offer(updater, not_a_program);

  const auto result = updater.install(update, std::move(downloaded));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "could not start the installer: Exec format error");
  EXPECT_TRUE(temporary_entries().empty()) << "the written installer is removed again";
}

}  // namespace
}  // namespace qel::runtime::updater::testing
