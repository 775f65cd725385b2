// A temporary data directory per test ($XDG_DATA_HOME points at it), an async runtime and a
// SQL database service, and blocking helpers that wait for the service's answers.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <utility>

#include "runtime/app/config.hpp"
#include "runtime/async/thread_pool.hpp"
#include "runtime/os/paths.hpp"
#include "runtime/sql/service.hpp"
#include "src/row_cache/row_cache.hpp"
#include "tests/row-cache/wait.hpp"

namespace qel::testing {

// Every file under the folder with its contents: equal snapshots mean nothing was created,
// changed or removed in between.
inline std::map<std::string, std::string> snapshot(const std::filesystem::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) {
      std::ifstream in(entry.path(), std::ios::binary);
      std::ostringstream text;
      text << in.rdbuf();
      files[entry.path().string()] = text.str();
    }
  }
  return files;
}

inline std::filesystem::path make_temp_dir() {
#ifdef _WIN32
  // No mkdtemp: a random name, taken only if no folder of that name exists yet.
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto folder =
        std::filesystem::temp_directory_path() / ("qel-row-cache-" + std::to_string(random()));
    if (std::filesystem::create_directory(folder)) {
      return folder;
    }
  }
  ADD_FAILURE() << "no fresh temporary folder";
  return {};
#else
  std::string pattern = (std::filesystem::temp_directory_path() / "qel-row-cache-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp failed";
  }
  return pattern;
#endif
}

// SqlTest: on Linux the data folder is $XDG_DATA_HOME/<identifier> with XDG_DATA_HOME in a
// fresh temporary folder. On Windows the folder is the user's roaming application data, which
// a test cannot move without moving it for the user; the tests run in a Wine prefix of their
// own, and the data folder is emptied before and after each test.

class SqlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = make_temp_dir();
#ifdef _WIN32
    std::error_code ignored;
    std::filesystem::remove_all(data_dir(), ignored);
#else
    setenv("XDG_DATA_HOME", home_.c_str(), 1);
#endif
    config_.identifier = kIdentifier;
    runtime_ = std::make_unique<runtime::async::ThreadPool>(4, "qel-test");
    service_ = runtime::sql::Service::create(*runtime_, kIdentifier);
  }

  void TearDown() override {
    service_.reset();
    runtime_.reset();  // runs what is still queued, closing the last pools
    std::error_code ignored;
    std::filesystem::remove_all(home_, ignored);
#ifdef _WIN32
    std::filesystem::remove_all(data_dir(), ignored);
#endif
  }

  std::filesystem::path data_dir() const {
#ifdef _WIN32
    auto folder = runtime::paths::roaming_data_dir(kIdentifier);
    EXPECT_TRUE(folder.has_value()) << folder.error();
    return folder.value_or(std::filesystem::path());
#else
    return home_ / kIdentifier;
#endif
  }

#ifndef _WIN32
  // Runs `call` while the per-user data folder cannot be found (XDG_DATA_HOME relative, no
  // HOME); HOME is restored afterwards.
  template <class F>
  auto without_data_folder(F call) {
    const char* home = std::getenv("HOME");
    const std::string saved_home = home != nullptr ? home : "";
    setenv("XDG_DATA_HOME", "relative", 1);
    unsetenv("HOME");
    auto result = call();
    if (home != nullptr) {
      setenv("HOME", saved_home.c_str(), 1);
    }
    return result;
  }
#endif

  runtime::Result<std::string> load(const std::string& db) {
    return wait_for<std::string>([&](auto done) { service_->load(db, std::move(done)); });
  }
  runtime::Result<runtime::sql::ExecuteResult> execute(const std::string& db,
                                                       const std::string& query,
                                                       nlohmann::json values = nullptr,
                                                       std::uint64_t document = 0) {
    return wait_for<runtime::sql::ExecuteResult>([&](auto done) {
      service_->execute(db, query, std::move(values), std::move(done), document);
    });
  }
  // The rows as the page receives them: the JSON text the service writes, parsed.
  runtime::Result<nlohmann::json> select(const std::string& db, const std::string& query,
                                         nlohmann::json values = nullptr,
                                         std::uint64_t document = 0) {
    auto text = wait_for<std::string>([&](auto done) {
      service_->select_json(db, query, std::move(values), std::move(done), document);
    });
    if (!text) {
      return runtime::fail(text.error());
    }
    return nlohmann::json::parse(*text);
  }
  runtime::Result<bool> close(std::optional<std::string> db) {
    return wait_for<bool>([&](auto done) { service_->close(std::move(db), std::move(done)); });
  }
  runtime::Result<std::string> open_row_cache(
      const std::string& db, runtime::sql::PoolOptions pool = app::row_cache::pool_options()) {
    return wait_for<std::string>([&](auto done) {
      app::row_cache::open_row_cache(config_, service_->instances(), db, std::move(done), pool);
    });
  }
  // The pool registered under `db`, or nothing.
  std::shared_ptr<runtime::sql::Pool> pool_of(const std::string& db) {
    auto [callback, future] =
        runtime::async::callback_future<std::shared_ptr<runtime::sql::Pool>>();
    service_->instances()->read([&db, callback = std::move(callback)](auto table) mutable {
      const auto found = table->find(db);
      callback(found == table->end() ? nullptr : found->second);
    });
    return future.get();
  }

  std::filesystem::path home_;
  runtime::Config config_;
  std::unique_ptr<runtime::async::ThreadPool> runtime_;
  std::shared_ptr<runtime::sql::Service> service_;
};

}  // namespace qel::testing
