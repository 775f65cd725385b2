// Which downloads the shell lets happen, judged on what the engine knows of the document that
// started one, never on what the page says: whether it is a window's top document or an embed,
// its origin, and whether the user was interacting with it.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace qel::runtime::downloads {

struct DownloadSource {
  bool top_document = false;
  // The document's origin as the engine serialises it; "null" for an opaque one.
  std::string origin;
  bool user_activation = false;
  bool sandboxed = false;
};

// Why a download is refused, or nothing when it may go ahead: a sandboxed or opaque-origin
// document never downloads; the top document downloads when it is the hosted origin's; an
// embed (whatever its origin) only while the user is interacting with it.
std::optional<std::string_view> refusal(const DownloadSource& source,
                                        std::string_view hosted_origin);

// The facts of a download as a backend learns them: the engine asks about navigations and
// responses before it starts a download, and the download itself then names only its address.
// Noted by address and taken once.
class SourceFacts {
 public:
  // A navigation of some frame was allowed; `user_gesture` as the engine says.
  void navigation(std::string_view url, bool user_gesture);
  // A response is to be downloaded instead of shown; `main_frame` as the engine says.
  void response(std::string_view url, bool main_frame);
  // The source of the download of `url`, started in a window whose top document has the
  // origin `top_origin`. A response of the main frame was asked for by the top document; one
  // of an embed, by that embed. A download that met no response decision (the engine starts
  // `<a download>` links and blob addresses at once) belongs to the origin its address names:
  // a blob's maker, a link's own origin, which the engine holds to the linking document's.
  // Same-origin documents can reach each other's scripts, so a link of the top document's
  // origin counts as the top document's; any other address needs the user's gesture.
  DownloadSource take(std::string_view url, std::string_view top_origin);

 private:
  struct Noted {
    std::optional<bool> gesture;
    std::optional<bool> main_frame;
  };
  Noted& note(std::string_view url);

  // Addresses noted and not taken yet, oldest first; the oldest go when there are too many.
  static constexpr std::size_t kMaxNoted = 64;
  std::deque<std::pair<std::string, Noted>> noted_;
};

// The origin of an address as the engine serialises it ("scheme://host[:port]"); a blob:
// address has the origin of the document that made it; "null" for anything opaque.
std::string origin_of(std::string_view url);

}  // namespace qel::runtime::downloads
