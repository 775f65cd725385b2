// What the real engine may do and a test can have the stand-in do: fail to make a controller,
// lose the processes behind a page, and refuse calls from a thread other than the one that
// made the environment (which it records, so that a test sees any such call of the backend).
#pragma once

#include <optional>
#include <string>

#include "tests/windows/stand_in_engine/engine.hpp"

namespace qel::stand_in {

class Environment;

struct ControllerFailure {
  HRESULT error = E_FAIL;
  // Refused by the creating call itself rather than through its completion handler.
  bool at_once = false;
};

// Whether the calling thread is the engine's; if not, the call is recorded by name.
bool on_engine_thread(const char* call);

// The failure for the next controller the environment makes, if it must fail: always once
// its browser process has ended, else while a test's "fail_controllers" lasts (or, for the
// first one, when QEL_STAND_IN_CONTROLLER_ERROR names an error).
std::optional<ControllerFailure> controller_failure(const Environment& environment);

// A deferral that went without being completed: the event it held never ended.
void note_abandoned_deferral();

// The failure commands (control.cpp): answers false for any other op.
//   fail_controllers [count=1] [error="0x80004005"] [at_once=false]
//                         the next `count` controllers fail with the error
//   process_failed webview kind    kind: "render_exited", "render_unresponsive",
//                         "browser_exited" (every webview of the environment; the environment
//                         then makes nothing), "gpu_exited"  -> {raised: webviews told}
bool failure_command(Engine& engine, const json& request, const Reply& reply);

// What the backend did that the real engine would have refused, and deferrals left open.
json failure_state();

}  // namespace qel::stand_in
