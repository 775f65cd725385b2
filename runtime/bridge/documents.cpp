/*
 * Keeps one mutex-guarded map from each window label to its current document id, with ids drawn
 * from a counter that starts above kNoDocument, so no real document is ever 0. replace and forget
 * change the map under the lock, then run the end listeners from a copied list outside it, so a
 * listener may call alive() or current() without deadlocking and already sees the change.
 */
#include "runtime/bridge/documents.hpp"

#include <algorithm>
#include <utility>

namespace qel::runtime::bridge {

std::uint64_t Documents::current(std::string_view window) {
  const std::scoped_lock lock(mutex_);
  if (const auto found = current_.find(window); found != current_.end()) {
    return found->second;
  }
  // A window never seen before is registered here, so asking for its id also creates its first
  // document.
  const std::uint64_t id = next_++;
  current_.emplace(std::string(window), id);
  return id;
}

void Documents::replace(std::string_view window) {
  {
    const std::scoped_lock lock(mutex_);
    if (const auto found = current_.find(window); found != current_.end()) {
      found->second = next_++;
    } else {
      current_.emplace(std::string(window), next_++);
    }
  }
  ended(window);
}

void Documents::forget(std::string_view window) {
  {
    const std::scoped_lock lock(mutex_);
    if (const auto found = current_.find(window); found != current_.end()) {
      current_.erase(found);
    }
  }
  ended(window);
}

bool Documents::alive(std::uint64_t id) const {
  // Native callers carry kNoDocument and always pass; any other id is found by a linear scan over
  // every window's current id.
  if (id == kNoDocument) {
    return true;
  }
  const std::scoped_lock lock(mutex_);
  return std::any_of(current_.begin(), current_.end(),
                     [id](const auto& entry) { return entry.second == id; });
}

void Documents::on_end(std::function<void(std::string_view window)> heard) {
  const std::scoped_lock lock(mutex_);
  listeners_.push_back(std::move(heard));
}

void Documents::ended(std::string_view window) {
  std::vector<std::function<void(std::string_view)>> listeners;
  {
    const std::scoped_lock lock(mutex_);
    listeners = listeners_;
  }
  for (const auto& heard : listeners) {
    heard(window);
  }
}

}  // namespace qel::runtime::bridge
