/*
 * Holds process-wide failure settings and records in one mutex-guarded Failures object, and turns
 * them into refused controllers and ProcessFailed events. The object is built on first use, and
 * QEL_STAND_IN_CONTROLLER_ERROR is read at that moment. Thread checks, controller creation and the
 * control commands all reach it through failures(). failure_command handles the two failure ops
 * and answers false for any other. failure_state reports the wrong-thread calls and the abandoned
 * deferrals.
 */
#include "tests/windows/stand_in_engine/failures.hpp"

#include <cstdlib>
#include <mutex>
#include <vector>

#include "tests/windows/stand_in_engine/webview.hpp"

namespace qel::stand_in {
namespace {

// Event args whose only content is the failure kind given at construction.
class ProcessFailedArgs final : public Object<ICoreWebView2ProcessFailedEventArgs> {
 public:
  explicit ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind) : kind_(kind) {}
  HRESULT STDMETHODCALLTYPE
  get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* value) override {
    return give_value(kind_, value);
  }

 private:
  COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

struct Failures {
  std::mutex mutex;
  int controllers_to_fail = 0;
  ControllerFailure controller;
  std::vector<std::string> wrong_thread;
  int abandoned_deferrals = 0;
};

// QEL_STAND_IN_CONTROLLER_ERROR (an HRESULT) fails the process's first controller, before any
// test could say so on the pipe: the main window's, as the program starts.
Failures* start_failures() {
  auto* state = new Failures();
  char buffer[32];
  const DWORD length =
      GetEnvironmentVariableA("QEL_STAND_IN_CONTROLLER_ERROR", buffer, sizeof buffer);
  // A value of 32 characters or more does not fit the buffer, so it plans no failure at all.
  if (length > 0 && length < sizeof buffer) {
    state->controllers_to_fail = 1;
    state->controller.error = static_cast<HRESULT>(std::strtoul(buffer, nullptr, 0));
  }
  return state;
}

Failures& failures() {
  // Allocated once, on the first call, and never deleted.
  static auto* state = start_failures();  // lives as long as the process
  return *state;
}

// Any other name, including an empty one, gives nullopt, which the command reports as "no such
// kind".
std::optional<COREWEBVIEW2_PROCESS_FAILED_KIND> kind_named(const std::string& name) {
  if (name == "render_exited") {
    return COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED;
  }
  if (name == "render_unresponsive") {
    return COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE;
  }
  if (name == "browser_exited") {
    return COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED;
  }
  if (name == "gpu_exited") {
    return COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED;
  }
  return std::nullopt;
}

void raise(WebView& view, COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  // The args object made here stays alive until the end of the full expression, so it outlives
  // every handler the raise calls.
  view.process_failed().raise(static_cast<ICoreWebView2*>(&view),
                              make<ProcessFailedArgs>(kind).get());
}

}  // namespace

bool on_engine_thread(const char* call) {
  if (Engine::get().on_engine_thread()) {
    return true;
  }
  Failures& f = failures();
  const std::lock_guard lock(f.mutex);
  f.wrong_thread.emplace_back(call);
  return false;
}

std::optional<ControllerFailure> controller_failure(const Environment& environment) {
  if (environment.ended) {
    // An ended environment refuses through the handler (at_once false) and uses up none of the
    // failures a test planned.
    return ControllerFailure{HRESULT_FROM_WIN32(ERROR_INVALID_STATE), false};
  }
  Failures& f = failures();
  const std::lock_guard lock(f.mutex);
  if (f.controllers_to_fail <= 0) {
    return std::nullopt;
  }
  // Each controller uses up one planned failure. With count 2, the next two controllers fail and
  // the third is made.
  --f.controllers_to_fail;
  return f.controller;
}

void note_abandoned_deferral() {
  Failures& f = failures();
  const std::lock_guard lock(f.mutex);
  ++f.abandoned_deferrals;
}

bool failure_command(Engine& engine, const json& request, const Reply& reply) {
  const std::string op = request.value("op", std::string());
  if (op == "fail_controllers") {
    Failures& f = failures();
    const std::lock_guard lock(f.mutex);
    // A new command replaces the remaining count, error and at_once; it does not add to them.
    f.controllers_to_fail = request.value("count", 1);
    f.controller.error = static_cast<HRESULT>(
        std::strtoul(request.value("error", std::string("0x80004005")).c_str(), nullptr, 0));
    f.controller.at_once = request.value("at_once", false);
    reply(json::object());
    return true;
  }
  if (op != "process_failed") {
    return false;
  }
  WebView* view = engine.view(request.value("webview", 0));
  const auto kind = kind_named(request.value("kind", std::string()));
  if (view == nullptr || !kind) {
    // Both lookups happen before the reply, so an unknown webview is reported even when the kind
    // is also unknown.
    reply({{"error", view == nullptr ? "no such webview" : "no such kind"}});
    return true;
  }
  if (*kind != COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
    raise(*view, *kind);
    reply({{"raised", 1}});
    return true;
  }
  // The browser process takes every webview of its environment with it.
  Environment* environment = view->environment();
  // The environment is marked ended before any event is raised, so a handler that asks for a new
  // controller is already refused.
  environment->ended = true;
  int raised = 0;
  // Walks ids upward from 1 and stops at the first id for which view returns null. Closed webviews
  // are skipped and not counted in "raised".
  for (int id = 1; WebView* each = engine.view(id); ++id) {
    if (each->environment() == environment && !each->closed) {
      raise(*each, *kind);
      ++raised;
    }
  }
  reply({{"raised", raised}});
  return true;
}

json failure_state() {
  Failures& f = failures();
  const std::lock_guard lock(f.mutex);
  return {{"wrong_thread", f.wrong_thread}, {"abandoned_deferrals", f.abandoned_deferrals}};
}

}  // namespace qel::stand_in
