// The application's downloads on real files in a temporary download folder: a download goes
// to a partial file of its own and into place under a unique name only when complete; a
// failed or cancelled one takes only its own partial file; the user's files stay as they were;
// and only the document that started a download hears of it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/bridge/host.hpp"
#include "runtime/downloads/downloads.hpp"
#include "runtime/downloads/files.hpp"
#include "tests/support/fakes.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qel::runtime::downloads::Downloads;
using qel::runtime::downloads::DownloadSource;

struct Told {
  std::string window;
  std::string event;
  nlohmann::json payload;
};

// Records what reaches a page. As the application's host does, it delivers an event addressed
// to a document only while that document is its window's current one.
class RecordingHost final : public qel::runtime::bridge::Host {
 public:
  explicit RecordingHost(std::shared_ptr<qel::runtime::bridge::Documents> documents)
      : documents_(std::move(documents)) {}

  const qel::runtime::Config& config() const override { return config_; }
  void emit(std::string_view /*name*/, const std::string& /*payload*/) override {}
  void emit_to(std::string_view /*window*/, std::string_view /*name*/,
               const std::string& /*payload*/) override {}
  void emit_to_document(std::string_view window, std::uint64_t document, std::string_view name,
                        const std::string& payload) override {
    if (documents_->current(window) == document) {
      told.push_back({std::string(window), std::string(name), nlohmann::json::parse(payload)});
    }
  }
  std::vector<std::string> window_labels() const override { return {"main"}; }
  qel::runtime::Opener* opener() const override { return &opener_; }
  void post(std::function<void()> task) override { task(); }
  qel::runtime::NativeUi* native_ui() const override { return nullptr; }

  std::vector<Told> told;
  mutable qel::testing::RecordingOpener opener_;

 private:
  std::shared_ptr<qel::runtime::bridge::Documents> documents_;
  qel::runtime::Config config_;
};

std::string read(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

void write(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Every file of the folder with its content.
std::map<std::string, std::string> contents(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    files[entry.path().filename().string()] = read(entry.path());
  }
  return files;
}

class DownloadsOnFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = fs::temp_directory_path() /
             ("qel-downloads-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
              "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder);
    fs::create_directories(folder);
    // The user's own files, which nothing may touch.
    write(folder / "report.pdf", "the user's report");
    write(folder / "report (1).pdf", "the user's second report");
    write(folder / "notes.txt.part", "the user's own .part file");
  }
  void TearDown() override { fs::remove_all(folder); }

  // Runs the engine's side of one download: the data is written to the partial file.
  std::uint64_t begin(const std::string& name, const std::string& window = "main",
                      bool* stopped = nullptr) {
    auto started = downloads.start(window, top, name, std::nullopt, [stopped] {
      if (stopped != nullptr) {
        *stopped = true;
      }
    });
    EXPECT_TRUE(started.has_value());
    if (!started) {
      return 0;
    }
    EXPECT_EQ(started->partial.parent_path(), folder);
    partials[started->id] = started->partial;
    return started->id;
  }
  std::vector<std::string> events(std::uint64_t id) const {
    std::vector<std::string> names;
    for (const auto& t : host.told) {
      if (t.payload.value("id", std::uint64_t{0}) == id) {
        names.push_back(t.event);
      }
    }
    return names;
  }

  fs::path folder;
  std::shared_ptr<qel::runtime::bridge::Documents> documents =
      std::make_shared<qel::runtime::bridge::Documents>();
  RecordingHost host{documents};
  std::chrono::steady_clock::time_point now{};
  Downloads downloads{host, documents, "https://qel.app",
                      [this] { return qel::runtime::Result<fs::path>(folder); },
                      [this] { return now; }};
  std::map<std::uint64_t, fs::path> partials;
  const DownloadSource top{true, "https://qel.app", false, false};
};

TEST_F(DownloadsOnFiles, AFinishedDownloadTakesTheNextFreeNameAndTouchesNothingElse) {
  const auto before = contents(folder);
  const auto first = begin("report.pdf");
  const auto second = begin("../report.pdf");
  write(partials[first], "first download");
  write(partials[second], "second download");
  // While they run, the user's files are as they were beside the partial files.
  for (const auto& [name, text] : before) {
    EXPECT_EQ(read(folder / name), text);
  }
  // A file of the next name appears meanwhile: it is not replaced either.
  write(folder / "report (2).pdf", "appeared meanwhile");
  downloads.finished(second);
  downloads.finished(first);
  auto after = contents(folder);
  EXPECT_EQ(after["report (3).pdf"], "second download");
  EXPECT_EQ(after["report (4).pdf"], "first download");
  EXPECT_EQ(after["report (2).pdf"], "appeared meanwhile");
  for (const auto& [name, text] : before) {
    EXPECT_EQ(after[name], text) << name;
  }
  EXPECT_EQ(after.size(), before.size() + 3) << "no partial file is left";
  EXPECT_EQ(host.told.back().event, qel::runtime::downloads::kFinishedEvent);
  EXPECT_EQ(host.told.back().payload["name"], "report (4).pdf");
  EXPECT_EQ(events(first),
            (std::vector<std::string>{"qel://download-started", "qel://download-finished"}));
  EXPECT_EQ(downloads.running(), 0U);
}

TEST_F(DownloadsOnFiles, FailedAndCancelledDownloadsRemoveOnlyTheirOwnPartialFile) {
  const auto before = contents(folder);
  // The user's "notes.txt.part" is there: the download's partial file gets another name.
  const auto failing = begin("notes.txt");
  EXPECT_NE(partials[failing].filename(), "notes.txt.part");
  write(partials[failing], "half of it");
  downloads.failed(failing, "connection reset");
  bool stopped = false;
  const auto cancelled = begin("big.iso", "main", &stopped);
  write(partials[cancelled], "some of it");
  const auto answer = downloads.cancel("main", cancelled);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, true);
  EXPECT_TRUE(stopped);
  // The engine reports the end afterwards; it changes nothing.
  downloads.failed(cancelled, "cancelled by the engine");
  downloads.finished(cancelled);
  EXPECT_EQ(contents(folder), before);
  EXPECT_EQ(host.told[1].payload,
            (nlohmann::json{{"id", failing}, {"reason", "connection reset"}}));
  EXPECT_EQ(host.told.back().payload, (nlohmann::json{{"id", cancelled}, {"reason", "cancelled"}}));
  EXPECT_EQ(events(cancelled).size(), 2U);
}

#ifndef _WIN32
TEST_F(DownloadsOnFiles, APlacedFileHasNoExecutePermission) {
  const auto id = begin("tool.sh");
  write(partials[id], "#!/bin/sh\n");
  fs::permissions(partials[id],
                  fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  downloads.finished(id);
  const auto perms = fs::status(folder / "tool.sh").permissions();
  EXPECT_EQ(perms & (fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec),
            fs::perms::none);
  EXPECT_NE(perms & fs::perms::owner_read, fs::perms::none);
}
#endif

TEST_F(DownloadsOnFiles, OnlyTheDocumentThatStartedItIsTold) {
  const auto id = begin("a.bin");
  downloads.progress(id, 10, 100);
  // At most four progress events a second: what comes sooner waits for the next one or the end.
  now += 100ms;
  downloads.progress(id, 20, 100);
  now += 200ms;
  downloads.progress(id, 30, 100);
  now += 10ms;
  downloads.progress(id, 40, 100);
  std::vector<std::uint64_t> bytes;
  for (const auto& t : host.told) {
    if (t.event == qel::runtime::downloads::kProgressEvent) {
      bytes.push_back(t.payload["bytes"]);
    }
  }
  EXPECT_EQ(bytes, (std::vector<std::uint64_t>{10, 30}));
  // Another window cannot cancel or show it.
  EXPECT_FALSE(downloads.cancel("other", id));
  // The window moves on to a new document: the old one's download goes on, unheard.
  const auto told = host.told.size();
  documents->replace("main");
  EXPECT_EQ(downloads.cancel("main", id).error(), qel::runtime::downloads::kUnknownDownload);
  downloads.progress(id, 100, 100);
  downloads.finished(id);
  EXPECT_EQ(host.told.size(), told);
  EXPECT_EQ(read(folder / "a.bin"), "");
  // The new document's download: the last progress comes before the end.
  const auto next = begin("b.bin");
  downloads.progress(next, 1, std::nullopt);
  downloads.progress(next, 2, std::nullopt);
  downloads.finished(next);
  EXPECT_EQ(host.told[host.told.size() - 2].payload,
            (nlohmann::json{{"id", next}, {"bytes", 2}, {"total", nullptr}}));
  // Shown through the opener, to the document that started it.
  EXPECT_TRUE(downloads.show("main", next));
  EXPECT_EQ(host.opener_.shown(), (std::vector<fs::path>{folder / "b.bin"}));
  EXPECT_FALSE(downloads.show("other", next));
  // An embed's download is written all the same, and told to nobody.
  const auto told_before = host.told.size();
  auto embedded = downloads.start("main", DownloadSource{false, "https://ads.example", true, false},
                                  "c.bin", std::nullopt, [] {});
  ASSERT_TRUE(embedded);
  downloads.finished(embedded->id);
  EXPECT_EQ(host.told.size(), told_before);
  EXPECT_TRUE(fs::exists(folder / "c.bin"));
  EXPECT_FALSE(downloads.show("main", embedded->id));
}

TEST_F(DownloadsOnFiles, TheRuleDecidesBeforeAnythingIsWritten) {
  EXPECT_TRUE(downloads.admit(DownloadSource{true, "https://qel.app", false, false}));
  EXPECT_FALSE(downloads.admit(DownloadSource{false, "https://ads.example", false, false}));
  EXPECT_FALSE(downloads.admit(DownloadSource{true, "null", true, true}));
}

TEST_F(DownloadsOnFiles, AFolderThatCannotTakeTheFileFailsTheDownloadAndSaysWhy) {
  Downloads nowhere{host, documents, "https://qel.app",
                    [this] { return qel::runtime::Result<fs::path>(folder / "missing"); },
                    [this] { return now; }};
  EXPECT_FALSE(nowhere.start("main", top, "a.bin", 3, [] {}).has_value());
  ASSERT_EQ(host.told.size(), 2U);
  EXPECT_EQ(host.told[1].event, qel::runtime::downloads::kFailedEvent);
  EXPECT_TRUE(host.told[1].payload["reason"].get<std::string>().starts_with("cannot save"));
}

}  // namespace
