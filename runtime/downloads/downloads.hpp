// The shell's downloads: each one a backend reports is judged by the rule (rule.hpp), written
// to a partial file of its own in the user's download folder, moved into place under a safe,
// unique name once complete, and told to the document that started it, and to no other: the
// window's top document at the time, while it is still shown.
//
// Main thread only. The backend drives one download through start(), progress(), then
// finished() or failed(); a refused download (start() answers nothing) must be stopped by the
// backend before it writes anything.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "runtime/base/result.hpp"
#include "runtime/bridge/documents.hpp"
#include "runtime/downloads/rule.hpp"

namespace qel::runtime::bridge {
class Host;
}

namespace qel::runtime::downloads {

inline constexpr std::string_view kStartedEvent = "qel://download-started";
inline constexpr std::string_view kProgressEvent = "qel://download-progress";
inline constexpr std::string_view kFinishedEvent = "qel://download-finished";
inline constexpr std::string_view kFailedEvent = "qel://download-failed";

// The progress events of one download come at most this often.
inline constexpr std::chrono::milliseconds kProgressInterval{250};

inline constexpr std::string_view kCancelled = "cancelled";
inline constexpr std::string_view kUnknownDownload = "no such download";
inline constexpr std::string_view kNotFinished = "the download has not finished";

struct Started {
  std::uint64_t id;
  // Where the engine writes the data.
  std::filesystem::path partial;
};

class Downloads {
 public:
  using Now = std::function<std::chrono::steady_clock::time_point()>;
  // Where the user's downloads go; download_folder() in the product.
  using Folder = std::function<Result<std::filesystem::path>()>;

  // `documents` tells which document of a window is current; a download is told to the one
  // that started it, through the host, while it is current.
  Downloads(bridge::Host& host, std::shared_ptr<bridge::Documents> documents,
            std::string hosted_origin, Folder folder, Now now);
  Downloads(const Downloads&) = delete;
  Downloads& operator=(const Downloads&) = delete;
  ~Downloads();

  // Whether a download from this source may happen. The backend asks first, and stops a
  // refused download before it writes anything.
  bool admit(const DownloadSource& source) const;

  // An admitted download in `window`, now told its suggested name: reserves its partial file
  // and tells the page when `source` is the window's top document (an embed has no page
  // interface; nobody else hears of its download). `stop` stops the engine's transfer (the
  // backend then reports failed()). Nothing when no partial file can be made: the backend
  // stops the download, and the page is told it failed.
  std::optional<Started> start(std::string_view window, const DownloadSource& source,
                               std::string_view suggested_name, std::optional<std::uint64_t> total,
                               std::function<void()> stop);
  void progress(std::uint64_t id, std::uint64_t bytes, std::optional<std::uint64_t> total);
  // The engine has written the whole partial file.
  void finished(std::uint64_t id);
  // The engine stopped: the partial file goes; nothing else is touched.
  void failed(std::uint64_t id, std::string_view reason);

  // The page operations, for the calling window's current document.
  Result<nlohmann::json> cancel(std::string_view window, std::uint64_t id);
  Result<nlohmann::json> show(std::string_view window, std::uint64_t id);

  // The number of downloads still running; for tests.
  std::size_t running() const;

 private:
  struct Entry {
    std::string window;
    // bridge::kNoDocument for an embed's download, which is told to nobody
    std::uint64_t document = bridge::kNoDocument;
    std::string name;  // the safe name
    std::filesystem::path partial;
    std::optional<std::filesystem::path> placed;
    std::function<void()> stop;
    std::uint64_t bytes = 0;
    std::optional<std::uint64_t> total;
    std::optional<std::chrono::steady_clock::time_point> last_progress;
    bool progress_pending = false;
    bool ended = false;
  };

  // A document of the window ended: the downloads it started go on, unheard, and the finished
  // ones can no longer be shown by it.
  void document_ended(std::string_view window);
  void tell(const Entry& entry, std::string_view event, const nlohmann::json& payload);
  Entry* find(std::uint64_t id);
  Result<Entry*> owned(std::string_view window, std::uint64_t id);

  bridge::Host& host_;
  std::shared_ptr<bridge::Documents> documents_;
  // Cleared when the downloads go, so that a document's end heard later finds nobody.
  std::shared_ptr<Downloads*> self_;
  std::string hosted_origin_;
  Folder folder_;
  Now now_;
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, Entry> entries_;
};

}  // namespace qel::runtime::downloads
