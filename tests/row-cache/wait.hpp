// The test identifier, and a blocking wait for an answer given to a completion.
#pragma once

#include <utility>

#include "runtime/async/thread_pool.hpp"
#include "runtime/base/result.hpp"

namespace qel::testing {

inline constexpr const char* kIdentifier = "app.qel.desktop.test";

// Calls `start` with a completion and waits for the answer it is given.
template <class T, class Start>
runtime::Result<T> wait_for(Start start) {
  auto [callback, future] = runtime::async::callback_future<runtime::Result<T>>();
  start(std::move(callback));
  return future.get();
}

}  // namespace qel::testing
