/*
 * Watches the main window's loads of the hosted application. Each hosted navigation that starts
 * spawns a detached thread that sleeps for a time limit. If no later event has changed
 * load_generation by then, the thread counts a slow attempt and sends the main window to the local
 * recovery page. A finished hosted load resets the count of slow attempts and sets
 * hosted_app_loaded; running counts the watcher threads still alive.
 */
#include "src/load_watchdog/load_watchdog.hpp"

#include <algorithm>
#include <string>

#include "config/app_config.hpp"
#include "runtime/base/stderr_line.hpp"
#include "runtime/url/url.hpp"
#include "src/common/named_thread.hpp"

namespace qel::app {

std::chrono::seconds LoadWatchdog::time_limit(std::uint32_t slow_attempts) {
  // The limit doubles with each slow attempt and stops after the second: 0 gives 45 s, 1 gives 90
  // s, and 2 or more give 180 s.
  return std::chrono::seconds(45LL << std::min<std::uint32_t>(slow_attempts, 2));
}

void LoadWatchdog::main_window_navigated(runtime::App& app, std::string_view url) {
  // The generation is bumped for every main-window navigation, even one that is not hosted, so a
  // watcher from an earlier load gives up.
  const std::uint64_t generation = load_generation.fetch_add(1) + 1;
  const auto target = url::parse(url);
  if (!target || !app.config().origins.is_hosted(*target)) {
    return;
  }
  const auto limit = time_limit(slow_attempts.load());
  running.fetch_add(1);
  auto started = spawn_detached("qel-load-watchdog",
                                [this, handle = app.shared_from_this(), limit, generation] {
                                  watch(handle, limit, generation);
                                  running.fetch_sub(1);
                                });
  if (!started) {
    // Undoes the increment made before spawning, because no thread will run to decrement it.
    running.fetch_sub(1);  // no watchdog for this load; the navigation goes ahead
  }
}

void LoadWatchdog::page_load(runtime::App& app, const runtime::Window& window, std::string_view url,
                             runtime::PageLoadEvent event) {
  if (window.label() != config::kMainWindowLabel) {
    return;
  }
  if (event == runtime::PageLoadEvent::kStarted) {
    main_window_navigated(app, url);
    return;
  }
  if (event == runtime::PageLoadEvent::kDownloaded) {
    // The load was a download: no page is coming, and the one shown stays.
    load_generation.fetch_add(1);
    return;
  }
  if (event != runtime::PageLoadEvent::kFinished) {
    return;
  }
  const auto page = url::parse(url);
  if (page && app.config().origins.is_hosted(*page)) {
    load_generation.fetch_add(1);
    // A hosted load that finishes resets the backoff, so the next slow load starts again at 45 s.
    slow_attempts.exchange(0);
    hosted_app_loaded.exchange(true);
  }
}

void LoadWatchdog::watch(const runtime::AppHandle& app, std::chrono::seconds limit,
                         std::uint64_t generation) {
  clock_->sleep_for(limit);
  if (load_generation.load() != generation) {
    return;  // navigated again, or the hosted application has finished loading since
  }
  const std::uint32_t attempt = slow_attempts.fetch_add(1) + 1;
  runtime::write_stderr_line(app->config().origins.hosted_host +
                             " did not finish loading in time; back to the start screen (attempt " +
                             std::to_string(attempt) + ")");
  const auto main = app->window(config::kMainWindowLabel);
  if (main == nullptr) {
    return;
  }
  // The recovery address carries the attempt number, and parsing it keeps a malformed asset origin
  // from being navigated to.
  const std::string recovery = app->config().origins.asset_origin() +
                               "/index.html?recover=slow&attempt=" + std::to_string(attempt);
  if (const auto address = url::parse(recovery)) {
    (void)main->navigate(std::string(address->href()));
  }
}

}  // namespace qel::app
