#include "tests/support/fake_backend.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace qel::testing {

// Starts from the spec's config values; the journal is held by reference, so the vector must
// outlive the window, and creation itself is journaled as visible or hidden.
FakeWindow::FakeWindow(runtime::WindowSpec spec, std::shared_ptr<FakeScreen> screen,
                       std::vector<std::string>& journal, PageSink page)
    : spec_(std::move(spec)),
      screen_(std::move(screen)),
      journal_(journal),
      page_(std::move(page)),
      decorated_(spec_.config.decorations),
      visible_(spec_.config.visible),
      size_(spec_.config.inner_size),
      position_(spec_.config.position),
      url_(spec_.url) {
  note("created " + std::string(visible_ ? "visible" : "hidden"));
}

runtime::Result<> FakeWindow::set_decorations(bool decorated) {
  decorated_ = decorated;
  note(decorated ? "decorations on" : "decorations off");
  return {};
}

// Both monitor queries read the one FakeScreen shared by every window, so a test that sets or
// clears its monitor changes what all windows report.
runtime::Result<std::optional<runtime::Monitor>> FakeWindow::current_monitor() const {
  return screen_->monitor;
}

runtime::Result<std::optional<runtime::Monitor>> FakeWindow::primary_monitor() const {
  return screen_->monitor;
}

runtime::Result<> FakeWindow::set_inner_size(runtime::LogicalSize size) {
  size_ = size;
  note("size " + std::to_string(size.width) + "x" + std::to_string(size.height));
  return {};
}

runtime::Result<> FakeWindow::set_position(runtime::LogicalPosition position) {
  position_ = position;
  note("move");
  return {};
}

runtime::Result<> FakeWindow::center() {
  if (!screen_->monitor) {
    return runtime::fail("no monitor");
  }
  const auto& m = *screen_->monitor;
  // Works in logical units: a 3840x2160 monitor at (0,0) with scale 2 is 1920x1080, so a 1536x864
  // window lands at (192,108). With no monitor the position is left unchanged.
  const double width = m.size.width / m.scale_factor;
  const double height = m.size.height / m.scale_factor;
  position_ = runtime::LogicalPosition{m.position.x / m.scale_factor + (width - size_.width) / 2,
                                       m.position.y / m.scale_factor + (height - size_.height) / 2};
  note("center");
  return {};
}

runtime::Result<> FakeWindow::show() {
  // Only a hidden-to-visible change records the size, so showing a visible window keeps the
  // earlier record, and a window created visible never gets one.
  if (!visible_) {
    size_when_shown_ = size_;
  }
  visible_ = true;
  note("show");
  return {};
}

runtime::Result<> FakeWindow::close() {
  // Closing only sets the flag; is_visible then fails and deliver_to_page drops text, while other
  // calls still succeed.
  closed_ = true;
  note("close");
  return {};
}

runtime::Result<> FakeWindow::navigate(std::string url) {
  url_ = std::move(url);
  note("navigate " + url_);
  return {};
}

runtime::Result<runtime::WindowState> FakeWindow::state() const {
  runtime::WindowState s;
  s.title = spec_.config.title;
  s.inner_size = size_;
  s.position = position_;
  s.visible = visible_;
  s.minimized = minimized_;
  s.maximized = maximized_;
  s.fullscreen = fullscreen_;
  s.decorated = decorated_;
  s.resizable = spec_.config.resizable;
  return s;
}

runtime::Result<> FakeWindow::minimize() {
  minimized_ = true;
  note("minimize");
  return {};
}

runtime::Result<> FakeWindow::toggle_maximize() {
  maximized_ = !maximized_;
  note("toggle maximize");
  return {};
}

runtime::Result<> FakeWindow::set_fullscreen(bool fullscreen) {
  fullscreen_ = fullscreen;
  note(fullscreen ? "fullscreen" : "windowed");
  return {};
}

runtime::Result<> FakeWindow::start_dragging() {
  note("start dragging");
  return {};
}

runtime::Result<> FakeWindow::start_resize_dragging(runtime::ResizeDirection direction) {
  note("start resize dragging " + std::to_string(static_cast<int>(direction)));
  return {};
}

runtime::Result<runtime::PhysicalPosition> FakeWindow::cursor_position() const {
  return runtime::PhysicalPosition{12, 34};
}

runtime::Result<> FakeWindow::popup_menu(const runtime::MenuModel& menu,
                                         std::optional<runtime::LogicalPosition> at,
                                         runtime::MenuChosen chosen) {
  // Replaces any earlier menu; a test picks an entry by calling the stored choose callback.
  shown_menu_ = ShownMenu{menu, at, std::move(chosen)};
  note("popup menu");
  return {};
}

namespace {

// Shares its FakeTray with FakeNativeUi::trays, so the test still sees the settings after the
// application drops the icon, whose destructor marks it removed.
class FakeTrayIcon final : public runtime::TrayIcon {
 public:
  explicit FakeTrayIcon(std::shared_ptr<FakeTray> tray) : tray_(std::move(tray)) {}
  ~FakeTrayIcon() override { tray_->removed = true; }
  runtime::Result<> update(const runtime::TraySettings& settings) override {
    tray_->settings = settings;
    return {};
  }

 private:
  std::shared_ptr<FakeTray> tray_;
};

}  // namespace

runtime::Result<runtime::Image> FakeNativeUi::decode_image(std::span<const std::uint8_t> bytes,
                                                           const runtime::ImageLimits& limits) {
  static constexpr std::string_view kMagic = "FAKEIMG";
  // Needs the magic plus width, height and fill bytes; each dimension is one byte, so images reach
  // at most 255x255. FAKEIMG,2,3,9 gives a 2x3 image of 24 bytes, all 9.
  if (bytes.size() < kMagic.size() + 3 ||
      !std::equal(kMagic.begin(), kMagic.end(), bytes.begin())) {
    return runtime::fail("the bytes are not an image the platform can decode");
  }
  const std::uint32_t width = bytes[kMagic.size()];
  const std::uint32_t height = bytes[kMagic.size() + 1];
  if (!runtime::image_fits(width, height, limits)) {
    return runtime::fail(runtime::image_too_large(width, height, limits));
  }
  return runtime::Image{
      width, height,
      std::vector<std::uint8_t>(std::size_t{width} * height * 4, bytes[kMagic.size() + 2])};
}

runtime::Result<std::unique_ptr<runtime::TrayIcon>> FakeNativeUi::create_tray(
    const runtime::TraySettings& settings,
    std::function<void(const runtime::TrayEvent&)> on_event) {
  // Unlike fail_create this is never cleared, so every call fails while it is set.
  if (no_notification_area) {
    return runtime::fail(*no_notification_area);
  }
  auto tray = std::make_shared<FakeTray>(FakeTray{settings, std::move(on_event), false});
  trays.push_back(tray);
  return std::unique_ptr<runtime::TrayIcon>(std::make_unique<FakeTrayIcon>(tray));
}

runtime::Result<> FakeWindow::print() {
  note("print");
  return {};
}

runtime::Result<> FakeBackend::initialize(const runtime::Config& /*config*/,
                                          runtime::BackendHost& host) {
  if (shared_->fail_initialize) {
    return runtime::fail(*shared_->fail_initialize);
  }
  shared_->host = &host;
  return {};
}

runtime::Result<std::shared_ptr<runtime::Window>> FakeBackend::create_window(
    const runtime::WindowSpec& spec) {
  if (shared_->fail_create) {
    // std::exchange clears the error as it reads it, so only the next create_window fails.
    return runtime::fail(*std::exchange(shared_->fail_create, std::nullopt));
  }
  auto window = std::make_shared<FakeWindow>(
      spec, shared_->screen, shared_->journal,
      // Weak: the shared state holds the window.
      [weak = std::weak_ptr<Shared>(shared_)](const std::string& label, const std::string& text,
                                              const std::string& origin) {
        // Once Shared is gone, events are dropped.
        const auto shared = weak.lock();
        if (shared == nullptr) {
          return;
        }
        // Page text must be JSON with event and payload keys; the payload is dumped back to text,
        // so a string payload keeps its quotes.
        const auto event = nlohmann::json::parse(text);
        const auto name = event["event"].get<std::string>();
        const auto payload = event["payload"].dump();
        {
          // Both vectors are pushed under one lock, so index i of each describes the same event.
          const std::scoped_lock lock(shared->mutex);
          shared->page_events.emplace_back(label + ":" + name, payload);
          shared->page_event_origins.push_back(origin);
        }
        // Called after the lock is released, so the listener may lock the mutex or post without
        // deadlocking.
        if (shared->on_page_event) {
          shared->on_page_event(label, name, payload);
        }
      });
  // A second window with the same label replaces the first in the map.
  shared_->windows[spec.config.label] = window;
  return window;
}

void FakeBackend::Shared::run_posted() {
  while (true) {
    std::function<void()> task;
    {
      // Each task is taken under the lock and run outside it, so a task may post more, which this
      // same loop then runs; an empty queue or a set exited flag ends it.
      const std::scoped_lock lock(mutex);
      if (posted.empty() || exited) {
        return;
      }
      task = std::move(posted.front());
      posted.pop_front();
    }
    task();
  }
}

void FakeBackend::run(std::function<void()> on_ready) {
  // Returns once the queue is empty instead of waiting, so tests drain later posts with
  // run_posted.
  on_ready();
  shared_->run_posted();
}

}  // namespace qel::testing
