// The update flow against a real staging folder and the local update service: installers
// are small shell scripts that record which version ran and with which arguments.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "runtime/base/stderr_line.hpp"
#include "src/auto_update/install_attempt.hpp"
#include "src/auto_update/staging.hpp"
#include "src/auto_update/update_context.hpp"
#include "src/auto_update/version_floor.hpp"
#include "tests/updater/service_fixture.hpp"

namespace qel::app::testing {

namespace fs = std::filesystem;
using runtime::updater::testing::json;
using runtime::updater::testing::kHostedPath;
using runtime::updater::testing::TempDir;
using runtime::updater::testing::UpdateServiceTest;

class UpdateFlowTest : public UpdateServiceTest {
 protected:
  void SetUp() override {
    UpdateServiceTest::SetUp();
    if (IsSkipped()) {
      return;
    }
    staging_ = std::make_unique<TempDir>();
    // Installers are started from the temporary folder; keep them where the test looks.
    tmp_ = std::make_unique<runtime::updater::testing::TmpDirOverride>();
  }
  void TearDown() override { tmp_.reset(); }

  const fs::path& staging() const { return staging_->path(); }

  // The running version 0.1.24, the staging folder and an updater for the local service.
  // Lines are kept in `lines` unless they go to standard error (for death tests).
  UpdateContext context(bool to_stderr = false) {
    return {
        .running_version = "0.1.24",
        .staging_directory = [dir = staging()]() -> runtime::Result<fs::path> { return dir; },
        .build_updater =
            [] {
              auto options = test_options();
              options.shell_arguments = std::vector<std::string>{"qel:open", "two words"};
              return runtime::updater::Updater::build(
                  json{{"endpoints", default_endpoints()}, {"pubkey", key_->pubkey_base64()}},
                  options);
            },
        .write_line = to_stderr ? std::function<void(std::string_view)>(
                                      [](std::string_view l) { runtime::write_stderr_line(l); })
                                : [this](std::string_view l) {
                                    const std::scoped_lock lock(lines_mutex_);
                                    lines_.emplace_back(l);
                                  },
        .progress =
            [this](const runtime::updater::Progress& p) {
              const std::scoped_lock lock(lines_mutex_);
              progress_.push_back(progress_payload(p));
            },
        .installer_running = {},
        .install_failed = {},
    };
  }

  // The update-progress payloads reported so far.
  std::vector<std::string> progress() const {
    const std::scoped_lock lock(lines_mutex_);
    return progress_;
  }

  std::vector<std::string> lines() const {
    const std::scoped_lock lock(lines_mutex_);
    return lines_;
  }

  // An installer for `version` that writes the version and its arguments, one a line, to
  // record(version) when it runs.
  fs::path installer(std::string_view version) const {
    fs::path script = dir_->path() / ("installer-" + std::string(version));
    const std::string record = this->record(version).string();
    runtime::updater::testing::write_text(
        script, "#!/bin/sh\n{ echo " + std::string(version) +
                    "; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > '" + record +
                    ".partial'\nmv '" + record + ".partial' '" + record + "'\n");
    return script;
  }
  fs::path record(std::string_view version) const {
    return tmp_->path() / ("ran-" + std::string(version));
  }

  // Stages the signed installer of `version` as a download of an earlier run would have.
  void stage(std::string_view version) const {
    const fs::path file = installer(version);
    const auto staged =
        stage_installer(staging(), version, runtime::updater::testing::read_bytes(file),
                        signed_release(file, version));
    ASSERT_TRUE(staged) << staged.error();
  }

  // The service offers `version`, served from /files/<version>.
  void offer(std::string_view version) const {
    const fs::path file = installer(version);
    json m = manifest(version);
    m["url"] = https("/files/" + std::string(version));
    m["signature"] = signed_release(file, version);
    server_->set_routes(
        {{kHostedPath, answer(m)}, {"/files/" + std::string(version), {{"file", file}}}});
  }
  static void offer_nothing() { server_->set_routes({{kHostedPath, {{"status", 204}}}}); }
  static void offer_broken() {
    server_->set_routes(
        {{kHostedPath, {{"status", 500}}},
         {std::string(runtime::updater::testing::kFallbackPath), {{"status", 500}}}});
  }

  std::set<std::string> staged_names() const {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(staging())) {
      const auto name = entry.path().filename();
      if (name != kHighestVersionFile && name != kInstallAttemptFile &&
          name != kInstallResultFile && name != kFailedUpdateFile) {
        out.insert(entry.path().filename().string());
      }
    }
    return out;
  }

  // Waits for a file another process writes.
  static bool appears(const fs::path& path) {
    for (int i = 0; i < 300 && !fs::exists(path); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return fs::exists(path);
  }

 private:
  std::unique_ptr<TempDir> staging_;
  std::unique_ptr<runtime::updater::testing::TmpDirOverride> tmp_;
  mutable std::mutex lines_mutex_;
  std::vector<std::string> lines_;
  std::vector<std::string> progress_;
};

}  // namespace qel::app::testing
