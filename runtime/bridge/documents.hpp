// Which document of which window is current. Each window's current document has an id; a
// committed navigation of the window replaces the document (a new id), a renderer that dies
// takes it away, and so does the window's end. Everything that belongs to a document (its
// calls, what it listens for, the transactions it began, the downloads it is told of) is kept
// with this id and let go when the id is no longer current.
//
// Thread-safe: the page channel changes it on the main thread; any thread may ask.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qel::runtime::bridge {

// The owner of a caller that is no document (a native caller): always current.
inline constexpr std::uint64_t kNoDocument = 0;

class Documents {
 public:
  // The id of the window's current document; a window not seen before gets one.
  std::uint64_t current(std::string_view window);
  // A committed navigation replaced the window's document (or its renderer died with it).
  void replace(std::string_view window);
  // The window went away, and its document with it.
  void forget(std::string_view window);
  // Whether the id is some window's current document (kNoDocument always is).
  bool alive(std::uint64_t id) const;

  // Hears of every document that ends, with its window's label, on the thread that ended it
  // and after the end is visible to alive(). Added while the application is built.
  void on_end(std::function<void(std::string_view window)> heard);

 private:
  void ended(std::string_view window);

  mutable std::mutex mutex_;
  std::map<std::string, std::uint64_t, std::less<>> current_;
  std::uint64_t next_ = kNoDocument + 1;
  std::vector<std::function<void(std::string_view)>> listeners_;
};

}  // namespace qel::runtime::bridge
