// What the command bridge needs of the application it serves. The application implements it;
// the bridge knows nothing else of the application.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/app/config.hpp"
#include "runtime/app/native_ui.hpp"

namespace qel::runtime {
class Opener;
}

namespace qel::runtime::bridge {

class Host {
 public:
  Host() = default;
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;
  virtual ~Host() = default;

  virtual const Config& config() const = 0;
  // Emits a named event with a JSON payload to the native listeners and to every page.
  virtual void emit(std::string_view name, const std::string& payload_json) = 0;
  // Emits an event to one window's pages only (when they listen).
  virtual void emit_to(std::string_view window_label, std::string_view name,
                       const std::string& payload_json) = 0;
  // Emits an event to one document only: while it is its window's current document, and
  // when it listens.
  virtual void emit_to_document(std::string_view window_label, std::uint64_t document,
                                std::string_view name, const std::string& payload_json) = 0;
  // Labels of the open windows.
  virtual std::vector<std::string> window_labels() const = 0;
  // The system's opener, or nullptr when the application has none.
  virtual Opener* opener() const = 0;
  // The desktop's pictures, menus and notification area, or nullptr when the platform has
  // none.
  virtual NativeUi* native_ui() const = 0;
  // Runs the task on the main thread (the pages' thread), after the current event. Callable
  // from any thread.
  virtual void post(std::function<void()> task) = 0;
};

}  // namespace qel::runtime::bridge
