// Threads named the way they show in debuggers and process lists.
#pragma once

#include <functional>
#include <string>

#include "runtime/base/result.hpp"

namespace qel::app {

// Starts a detached thread with the given name (the system may shorten it: Linux keeps 15
// bytes). Fails with the system's error text when the thread cannot be created.
runtime::Result<> spawn_detached(const std::string& name, std::function<void()> body);

}  // namespace qel::app
