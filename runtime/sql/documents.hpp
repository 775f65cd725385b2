// The documents that use the service. Each window's current document has an id; a committed
// navigation of the window replaces the document (a new id), and the window's end takes it
// away. A transaction belongs to the document whose call began it and is rolled back once
// that document is no longer current; another window's transactions are never touched.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace qel::runtime::sql {

// The owner of a caller that is no document (a native caller): always current.
inline constexpr std::uint64_t kNoDocument = 0;

class Documents {
 public:
  // The id of the window's current document; a window not seen before gets one.
  std::uint64_t current(std::string_view window);
  // A committed navigation replaced the window's document.
  void replace(std::string_view window);
  // The window went away, and its document with it.
  void forget(std::string_view window);
  // Whether the id is some window's current document (kNoDocument always is).
  bool alive(std::uint64_t id) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::uint64_t, std::less<>> current_;
  std::uint64_t next_ = kNoDocument + 1;
};

}  // namespace qel::runtime::sql
