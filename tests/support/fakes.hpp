// Fakes for the services the shell is built on: an opener that records, a clock tests drive.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "runtime/launch/deep_link.hpp"
#include "runtime/os/opener.hpp"
#include "src/common/clock.hpp"

namespace qel::testing {

class RecordingOpener final : public runtime::Opener {
 public:
  runtime::Result<> open_url(std::string_view url) override {
    const std::scoped_lock lock(mutex_);
    opened_.emplace_back(url);
    return {};
  }
  std::vector<std::string> opened() const {
    const std::scoped_lock lock(mutex_);
    return opened_;
  }
  runtime::Result<> show_file(const std::filesystem::path& file) override {
    const std::scoped_lock lock(mutex_);
    shown_.push_back(file);
    return {};
  }
  std::vector<std::filesystem::path> shown() const {
    const std::scoped_lock lock(mutex_);
    return shown_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
  std::vector<std::filesystem::path> shown_;
};

// Stands in for a component whose real form would reach outside the test (the
// single-instance guard's socket, say).
class InertComponent final : public runtime::Component {
 public:
  explicit InertComponent(std::string name) : name_(std::move(name)) {}
  std::string_view name() const override { return name_; }
  runtime::Result<> initialize(runtime::App& /*app*/) override { return {}; }

 private:
  std::string name_;
};

// Records the schemes the shell registers instead of writing the user's desktop files.
class RecordingSchemeRegistry final : public runtime::SchemeRegistry {
 public:
  explicit RecordingSchemeRegistry(std::shared_ptr<std::vector<std::string>> registered)
      : registered_(std::move(registered)) {}
  runtime::Result<> register_scheme(std::string_view scheme) override {
    registered_->emplace_back(scheme);
    return {};
  }

 private:
  std::shared_ptr<std::vector<std::string>> registered_;
};

// Time stands still until the test advances it; sleepers wake when their time has come.
class FakeClock final : public app::Clock {
 public:
  void sleep_for(std::chrono::milliseconds duration) override;
  std::chrono::steady_clock::time_point now() const override;
  void advance(std::chrono::milliseconds duration);
  // Sleepers whose time has not come; one that is due counts as awake at once, even before
  // its thread has run again.
  int sleeping() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::chrono::milliseconds now_{0};
  std::multiset<std::chrono::milliseconds> deadlines_;
};

}  // namespace qel::testing
