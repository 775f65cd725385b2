/*
 * Follows each download a backend reports, from reserving its partial file through progress to
 * placing or removing it, and sends each step as an event to the top document that started it.
 * Entries live in `entries_` under ids that only grow. `start()` creates an entry, `progress()`,
 * `finished()` and `failed()` update it, and the page operations reach it only through `owned()`,
 * which checks the calling window and its current document. A shared pointer to `this`, cleared by
 * the destructor, lets the documents' end callback act only while the object lives; that callback
 * drops the window's ended entries.
 */
#include "runtime/downloads/downloads.hpp"

#include <system_error>
#include <utility>

#include "runtime/bridge/host.hpp"
#include "runtime/downloads/file_name.hpp"
#include "runtime/downloads/files.hpp"
#include "runtime/os/opener.hpp"
#include "runtime/os/path_text.hpp"

namespace qel::runtime::downloads {
namespace {

// An unknown total goes to the page as JSON null rather than as 0 or a missing key.
nlohmann::json size_or_null(std::optional<std::uint64_t> size) {
  return size ? nlohmann::json(*size) : nlohmann::json(nullptr);
}

// The name of a placed file as the page sees it.
std::string name_text(const std::filesystem::path& path) {
  return file_name_text(path).value_or(display_text(path.filename()));
}

}  // namespace

Downloads::Downloads(bridge::Host& host, std::shared_ptr<bridge::Documents> documents,
                     std::string hosted_origin, Folder folder, Now now)
    : host_(host),
      documents_(std::move(documents)),
      self_(std::make_shared<Downloads*>(this)),
      hosted_origin_(std::move(hosted_origin)),
      folder_(std::move(folder)),
      now_(std::move(now)) {
  // The callback checks both that the lock succeeds and that the pointer is not null, because the
  // destructor nulls `*self_` while `documents_` may still hold this callback.
  documents_->on_end([weak = std::weak_ptr<Downloads*>(self_)](std::string_view window) {
    if (const auto self = weak.lock(); self != nullptr && *self != nullptr) {
      (*self)->document_ended(window);
    }
  });
}

Downloads::~Downloads() {
  *self_ = nullptr;
}

// Any reason at all from `refusal()` means the download is not admitted; the reason itself is
// dropped here.
bool Downloads::admit(const DownloadSource& source) const {
  return !refusal(source, hosted_origin_).has_value();
}

void Downloads::tell(const Entry& entry, std::string_view event, const nlohmann::json& payload) {
  if (entry.document == bridge::kNoDocument) {
    return;  // an embed's download
  }
  // Delivered only while the document that started the download is current.
  host_.emit_to_document(entry.window, entry.document, event,
                         payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::optional<Started> Downloads::start(std::string_view window, const DownloadSource& source,
                                        std::string_view suggested_name,
                                        std::optional<std::uint64_t> total,
                                        std::function<void()> stop) {
  Entry entry;
  entry.window = std::string(window);
  // The document is fixed when the download starts, so a later navigation of the window does not
  // take over its events.
  entry.document = source.top_document ? documents_->current(window) : bridge::kNoDocument;
  entry.name = safe_file_name(suggested_name);
  entry.total = total;
  entry.stop = std::move(stop);
  // The id is used up even when reservation fails, so the started and failed events carry an id
  // that is never stored, and later calls with it find nothing.
  const std::uint64_t id = next_id_++;
  auto folder = folder_();
  // When no folder is available, its error becomes the failure reason and `reserve_partial` is not
  // tried.
  auto partial = folder ? reserve_partial(*folder, entry.name) : fail(folder.error());
  if (!partial) {
    // The page hears both started and failed, so it sees the whole attempt even though no entry is
    // kept.
    entry.ended = true;
    tell(entry, kStartedEvent, {{"id", id}, {"name", entry.name}, {"total", size_or_null(total)}});
    tell(entry, kFailedEvent, {{"id", id}, {"reason", partial.error()}});
    return std::nullopt;
  }
  entry.partial = *partial;
  tell(entry, kStartedEvent, {{"id", id}, {"name", entry.name}, {"total", size_or_null(total)}});
  // `std::map` nodes do not move, so `stored` stays valid after `emplace`.
  const auto& stored = entries_.emplace(id, std::move(entry)).first->second;
  return Started{id, stored.partial};
}

Downloads::Entry* Downloads::find(std::uint64_t id) {
  const auto it = entries_.find(id);
  return it == entries_.end() ? nullptr : &it->second;
}

void Downloads::progress(std::uint64_t id, std::uint64_t bytes,
                         std::optional<std::uint64_t> total) {
  Entry* entry = find(id);
  // Reports for an unknown or already ended id are ignored, so a late report after a cancel
  // changes nothing.
  if (entry == nullptr || entry->ended) {
    return;
  }
  entry->bytes = bytes;
  if (total) {
    entry->total = total;
  }
  const auto now = now_();
  // For example, a report at 0 ms is sent, one at 100 ms is only marked pending, and one at 260 ms
  // is sent; `finished()` sends a pending report that is still held back.
  if (entry->last_progress && now - *entry->last_progress < kProgressInterval) {
    entry->progress_pending = true;
    return;
  }
  entry->last_progress = now;
  entry->progress_pending = false;
  tell(*entry, kProgressEvent,
       {{"id", id}, {"bytes", entry->bytes}, {"total", size_or_null(entry->total)}});
}

void Downloads::finished(std::uint64_t id) {
  Entry* entry = find(id);
  if (entry == nullptr || entry->ended) {
    return;
  }
  // The entry is marked ended before placing, so a repeated `finished()` returns early.
  entry->ended = true;
  if (entry->progress_pending) {
    entry->progress_pending = false;
    tell(*entry, kProgressEvent,
         {{"id", id}, {"bytes", entry->bytes}, {"total", size_or_null(entry->total)}});
  }
  // The file is placed in the partial file's own folder, under the safe name chosen at start.
  auto placed = place(entry->partial, entry->partial.parent_path(), entry->name);
  if (!placed) {
    std::error_code ignored;
    // The `error_code` overload does not throw, so a failed removal is passed over.
    std::filesystem::remove(entry->partial, ignored);
    tell(*entry, kFailedEvent, {{"id", id}, {"reason", placed.error()}});
    return;
  }
  entry->placed = *placed;
  // The reported name comes from the placed path, which may be a numbered alternative of the name
  // sent at start.
  tell(*entry, kFinishedEvent, {{"id", id}, {"name", name_text(*placed)}});
}

void Downloads::failed(std::uint64_t id, std::string_view reason) {
  Entry* entry = find(id);
  if (entry == nullptr || entry->ended) {
    return;
  }
  entry->ended = true;
  // Only the download's own partial file, which it made itself.
  std::error_code ignored;
  std::filesystem::remove(entry->partial, ignored);
  tell(*entry, kFailedEvent, {{"id", id}, {"reason", reason}});
}

Result<Downloads::Entry*> Downloads::owned(std::string_view window, std::uint64_t id) {
  Entry* entry = find(id);
  // Every mismatch gives the same error, so a page learns nothing about downloads of other
  // windows, of embeds or of earlier documents.
  if (entry == nullptr || entry->window != window || entry->document == bridge::kNoDocument ||
      entry->document != documents_->current(window)) {
    return fail(std::string(kUnknownDownload));
  }
  return entry;
}

Result<nlohmann::json> Downloads::cancel(std::string_view window, std::uint64_t id) {
  auto entry = owned(window, id);
  if (!entry) {
    return fail(entry.error());
  }
  // An ended download answers `false`, not an error.
  if ((*entry)->ended) {
    return false;  // nothing left to cancel
  }
  // The engine reports the end; failed() is told then, or now if it does not.
  if (auto stop = (*entry)->stop) {
    stop();
  }
  failed(id, kCancelled);
  return true;
}

Result<nlohmann::json> Downloads::show(std::string_view window, std::uint64_t id) {
  auto entry = owned(window, id);
  if (!entry) {
    return fail(entry.error());
  }
  // `placed` is set only after a successful `finished()`.
  if (!(*entry)->placed) {
    return fail(std::string(kNotFinished));
  }
  Opener* opener = host_.opener();
  if (opener == nullptr) {
    return fail("the opener is not available");
  }
  if (auto shown = opener->show_file(*(*entry)->placed); !shown) {
    return fail(shown.error());
  }
  return nullptr;
}

void Downloads::document_ended(std::string_view window) {
  // Only ended entries go; running ones stay so that the backend's later reports still find them.
  std::erase_if(entries_, [&](const auto& item) {
    return item.second.ended && item.second.window == window;
  });
}

std::size_t Downloads::running() const {
  std::size_t count = 0;
  // Ended entries remain counted out until `document_ended()` erases them.
  for (const auto& [id, entry] : entries_) {
    count += entry.ended ? 0 : 1;
  }
  return count;
}

}  // namespace qel::runtime::downloads
