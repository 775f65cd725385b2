// An in-memory backend: windows record what is done to them, and tests drive the same
// runtime callbacks that the GTK backend drives in the product.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/app/backend.hpp"

namespace qel::testing {

struct FakeScreen {
  std::optional<runtime::Monitor> monitor;  // nothing: no monitor is reported
};

// What reaches a window's page: the event's text and the origin it was addressed to.
using PageSink = std::function<void(const std::string& label, const std::string& text,
                                    const std::string& origin)>;

class FakeWindow final : public runtime::Window {
 public:
  FakeWindow(runtime::WindowSpec spec, std::shared_ptr<FakeScreen> screen,
             std::vector<std::string>& journal, PageSink page = nullptr);

  const std::string& label() const override { return spec_.config.label; }
  runtime::Result<> set_decorations(bool decorated) override;
  runtime::Result<bool> is_decorated() const override { return decorated_; }
  runtime::Result<std::optional<runtime::Monitor>> current_monitor() const override;
  runtime::Result<std::optional<runtime::Monitor>> primary_monitor() const override;
  runtime::Result<> set_inner_size(runtime::LogicalSize size) override;
  runtime::Result<runtime::LogicalSize> inner_size() const override { return size_; }
  runtime::Result<> set_position(runtime::LogicalPosition position) override;
  runtime::Result<> center() override;
  runtime::Result<> show() override;
  runtime::Result<bool> is_visible() const override {
    if (closed_) {
      return runtime::fail("the window `" + spec_.config.label + "` has been closed");
    }
    return visible_;
  }
  runtime::Result<> close() override;
  runtime::Result<> navigate(std::string url) override;
  std::string url() const override { return url_; }
  runtime::Result<runtime::WindowState> state() const override;
  runtime::Result<> minimize() override;
  runtime::Result<> toggle_maximize() override;
  runtime::Result<> set_fullscreen(bool fullscreen) override;
  runtime::Result<> start_dragging() override;
  runtime::Result<> start_resize_dragging(runtime::ResizeDirection direction) override;
  runtime::Result<runtime::PhysicalPosition> cursor_position() const override;
  runtime::Result<> print() override;
  runtime::Result<> popup_menu(const runtime::MenuModel& menu,
                               std::optional<runtime::LogicalPosition> at,
                               runtime::MenuChosen chosen) override;
  void deliver_to_page(const std::string& text, const std::string& origin) override {
    if (page_ && !closed_) {
      page_(label(), text, origin);
    }
  }

  // The menu shown last, where, and how to choose one of its entries.
  struct ShownMenu {
    runtime::MenuModel model;
    std::optional<runtime::LogicalPosition> at;
    runtime::MenuChosen choose;
  };
  const std::optional<ShownMenu>& shown_menu() const { return shown_menu_; }

  const runtime::WindowSpec& spec() const { return spec_; }
  std::optional<runtime::LogicalPosition> position() const { return position_; }
  // The size the window had when it was first shown.
  std::optional<runtime::LogicalSize> size_when_shown() const { return size_when_shown_; }
  bool closed() const { return closed_; }

 private:
  void note(std::string what) { journal_.push_back(label() + ": " + std::move(what)); }

  runtime::WindowSpec spec_;
  std::shared_ptr<FakeScreen> screen_;
  std::vector<std::string>& journal_;
  PageSink page_;
  bool decorated_;
  bool visible_;
  bool closed_ = false;
  bool minimized_ = false;
  bool maximized_ = false;
  bool fullscreen_ = false;
  runtime::LogicalSize size_;
  std::optional<runtime::LogicalPosition> position_;
  std::optional<runtime::LogicalSize> size_when_shown_;
  std::string url_;
  std::optional<ShownMenu> shown_menu_;
};

// A notification-area icon that records what it shows.
struct FakeTray {
  runtime::TraySettings settings;
  std::function<void(const runtime::TrayEvent&)> on_event;
  bool removed = false;
};

// Decodes "FAKEIMG" followed by a width and a height byte into an image of that size whose
// pixels are all the fifth byte's value; everything else is not an image.
class FakeNativeUi final : public runtime::NativeUi {
 public:
  runtime::Result<runtime::Image> decode_image(std::span<const std::uint8_t> bytes,
                                               const runtime::ImageLimits& limits) override;
  runtime::Result<std::unique_ptr<runtime::TrayIcon>> create_tray(
      const runtime::TraySettings& settings,
      std::function<void(const runtime::TrayEvent&)> on_event) override;

  // Every icon made, in order (removed ones stay, marked).
  std::vector<std::shared_ptr<FakeTray>> trays;
  // The text create_tray fails with, when set (a desktop without a notification area).
  std::optional<std::string> no_notification_area;
};

class FakeBackend final : public runtime::Backend {
 public:
  // State the test keeps after handing the backend to the application.
  struct Shared {
    std::shared_ptr<FakeScreen> screen = std::make_shared<FakeScreen>();
    std::vector<std::string> journal;
    std::map<std::string, std::shared_ptr<FakeWindow>> windows;
    runtime::BackendHost* host = nullptr;
    std::optional<std::string> fail_create;  // error text for the next create_window
    std::optional<std::string> fail_initialize;
    bool exited = false;
    std::mutex mutex;
    // Events delivered to pages, in order: "window:event" and the JSON payload.
    std::vector<std::pair<std::string, std::string>> page_events;
    // The origin each of them was addressed to.
    std::vector<std::string> page_event_origins;
    // Hears of each of them as well, when set: the window, the event and its JSON payload.
    std::function<void(const std::string&, const std::string&, const std::string&)> on_page_event;
    FakeNativeUi native_ui;
    // Tasks posted to the main thread (from any thread), not yet run.
    std::deque<std::function<void()>> posted;

    // Runs the posted tasks, those they post in turn included, on the calling thread (the
    // test's stand-in for the main thread) until none is left or the loop was ended.
    void run_posted();
  };

  explicit FakeBackend(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

  runtime::Result<> initialize(const runtime::Config& config, runtime::BackendHost& host) override;
  runtime::Result<std::shared_ptr<runtime::Window>> create_window(
      const runtime::WindowSpec& spec) override;
  // Runs on_ready, then the posted tasks, as one turn of an event loop.
  void run(std::function<void()> on_ready) override;
  void exit() override { shared_->exited = true; }
  void post(std::function<void()> task) override {
    const std::scoped_lock lock(shared_->mutex);
    shared_->posted.push_back(std::move(task));
  }
  runtime::NativeUi* native_ui() override { return &shared_->native_ui; }

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace qel::testing
