/*
 * Keeps each window's current document id in a map under one mutex. Ids come from one increasing
 * counter, so a replaced or forgotten id stops being alive.
 */
#include "runtime/sql/documents.hpp"

#include <algorithm>

namespace qel::runtime::sql {

std::uint64_t Documents::current(std::string_view window) {
  const std::scoped_lock lock(mutex_);
  if (const auto found = current_.find(window); found != current_.end()) {
    return found->second;
  }
  const std::uint64_t id = next_++;
  current_.emplace(std::string(window), id);
  return id;
}

void Documents::replace(std::string_view window) {
  const std::scoped_lock lock(mutex_);
  if (const auto found = current_.find(window); found != current_.end()) {
    found->second = next_++;
  } else {
    current_.emplace(std::string(window), next_++);
  }
}

void Documents::forget(std::string_view window) {
  const std::scoped_lock lock(mutex_);
  if (const auto found = current_.find(window); found != current_.end()) {
    current_.erase(found);
  }
}

// Native callers own kNoDocument and count as current without a lock.
bool Documents::alive(std::uint64_t id) const {
  if (id == kNoDocument) {
    return true;
  }
  const std::scoped_lock lock(mutex_);
  // A linear scan, because the map is keyed by window and not by id.
  return std::any_of(current_.begin(), current_.end(),
                     [id](const auto& entry) { return entry.second == id; });
}

}  // namespace qel::runtime::sql
