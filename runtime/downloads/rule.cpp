/*
 * Decides whether a download may go ahead, and works out which document a download came from.
 * `refusal()` checks sandboxed and opaque origins first, then a top document against the hosted
 * origin, then an embed's user activation. `SourceFacts` keeps a bounded deque of per-address
 * facts recorded by `navigation()` and `response()`, and `take()` consumes the entry for an
 * address to build a `DownloadSource`.
 */
#include "runtime/downloads/rule.hpp"

#include <algorithm>

#include "runtime/url/url.hpp"

namespace qel::runtime::downloads {

std::optional<std::string_view> refusal(const DownloadSource& source,
                                        std::string_view hosted_origin) {
  // This check comes first, so a sandboxed document is refused even when its origin is the hosted
  // one; an empty origin counts as opaque.
  if (source.sandboxed || source.origin == "null" || source.origin.empty()) {
    return "a sandboxed document may not download";
  }
  if (source.top_document) {
    if (source.origin != hosted_origin) {
      return "only the hosted application may download";
    }
    return std::nullopt;
  }
  // An embed's origin is not compared with anything; only the gesture decides.
  if (!source.user_activation) {
    return "an embedded document may download only when the user asks";
  }
  return std::nullopt;
}

std::string origin_of(std::string_view url) {
  const auto parsed = url::parse(url);
  // An address that does not parse gets the origin "null", which `refusal()` always refuses.
  return parsed ? parsed->origin() : "null";
}

SourceFacts::Noted& SourceFacts::note(std::string_view url) {
  const auto it =
      std::ranges::find_if(noted_, [&](const auto& entry) { return entry.first == url; });
  if (it != noted_.end()) {
    return it->second;
  }
  // For example, when 64 addresses are noted, a 65th new one drops the oldest; a later `take()` of
  // the dropped address finds no facts and is judged by its origin alone.
  if (noted_.size() >= kMaxNoted) {
    noted_.pop_front();
  }
  return noted_.emplace_back(std::string(url), Noted{}).second;
}

void SourceFacts::navigation(std::string_view url, bool user_gesture) {
  Noted& noted = note(url);
  noted.gesture = user_gesture;
  // Facts for an address are reused, so an earlier answer about the main frame must not carry over
  // to this navigation.
  noted.main_frame.reset();  // a new navigation to the address: its response is still to come
}

void SourceFacts::response(std::string_view url, bool main_frame) {
  note(url).main_frame = main_frame;
}

DownloadSource SourceFacts::take(std::string_view url, std::string_view top_origin) {
  Noted noted;
  if (const auto it =
          std::ranges::find_if(noted_, [&](const auto& entry) { return entry.first == url; });
      it != noted_.end()) {
    noted = it->second;
    // The facts are erased once taken, so a second download of the same address starts from
    // nothing.
    noted_.erase(it);
  }
  DownloadSource source;
  source.user_activation = noted.gesture.value_or(false);
  // A main-frame response counts as the top document's whatever its address, so its origin is the
  // top origin.
  if (noted.main_frame.value_or(false)) {
    source.top_document = true;
    source.origin = std::string(top_origin);
    return source;
  }
  if (noted.main_frame.has_value()) {
    // An embed's response: the embed's origin is not known here, and the rule for embeds
    // does not depend on it.
    source.origin = origin_of(url);
    return source;
  }
  source.origin = origin_of(url);
  // With no response decision, an address of the same, non-null origin as the top document counts
  // as the top document's; any other origin is treated as an embed, and needs a gesture.
  source.top_document = source.origin != "null" && source.origin == top_origin;
  return source;
}

}  // namespace qel::runtime::downloads
