// What the WebView2 test programs share: counted checks, the event loop run until a
// condition holds, and commands to the stand-in engine in the same process.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <iostream>
#include <string>

#include "runtime/webview2/sdk.hpp"
#include "tests/windows/stand_in_engine/control_api.h"

namespace qel::test {

using nlohmann::json;

inline int passed = 0;
inline int failures = 0;

inline void expect(bool ok, const std::string& what) {
  if (ok) {
    ++passed;
  } else {
    ++failures;
    std::cout << "FAILED: " << what << std::endl;
  }
}

template <class A, class B>
void expect_equal(const A& actual, const B& expected, const std::string& what) {
  const bool same = actual == expected;
  if (!same) {
    std::cout << "  got " << json(actual).dump() << ", expected " << json(expected).dump()
              << std::endl;
  }
  expect(same, what);
}

// "N passed, M failed", and the program's status.
inline int summary() {
  std::cout << passed << " passed, " << failures << " failed" << std::endl;
  return failures == 0 ? 0 : 1;
}

// Runs the thread's messages until the condition holds (or a minute has passed).
// The first window of a new Wine prefix can take many seconds (Wine starts its desktop then),
// so the wait is generous; a passing case never waits for it.
inline bool pump_until(const std::function<bool()>& done) {
  const ULONGLONG deadline = GetTickCount64() + 60000;
  while (!done()) {
    if (GetTickCount64() > deadline) {
      return false;
    }
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  return true;
}

// Runs the messages the thread has now.
inline void pump_once() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

// A command to the stand-in engine loaded in this process (tests/windows/stand_in_engine/
// control.cpp).
inline json command(const json& request) {
  static const auto run = reinterpret_cast<QelStandInCommand>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"WebView2Loader.dll"), "qel_stand_in_command")));
  static const auto release = reinterpret_cast<QelStandInFree>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"WebView2Loader.dll"), "qel_stand_in_free")));
  char* reply = nullptr;
  if (run == nullptr || run(request.dump().c_str(), &reply) == 0) {
    return {{"error", "the stand-in engine did not answer"}};
  }
  json parsed = json::parse(reply, nullptr, false);
  release(reply);
  return parsed;
}

}  // namespace qel::test
