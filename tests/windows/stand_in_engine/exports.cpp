// The loader's functions, as the stand-in engine answers them, and the control channel: a
// test in the same process calls qel_stand_in_command; one outside it writes a command line
// to the named pipe given in QEL_STAND_IN_PIPE (stand_in_control.exe does).
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "tests/windows/stand_in_engine/control_api.h"
#include "tests/windows/stand_in_engine/engine.hpp"
#include "tests/windows/stand_in_engine/pipe_server.hpp"
#include "tests/windows/stand_in_engine/webview.hpp"

using qel::stand_in::ComPtr;
using qel::stand_in::Engine;
using qel::stand_in::json;

namespace {

// Copies the variable through a 512-character buffer. An unset or empty variable gives an empty
// string, and so does one of 512 or more characters, because GetEnvironmentVariableW then returns
// the size it needs instead of a copied length.
std::wstring environment_variable(const wchar_t* name) {
  wchar_t buffer[512];
  const DWORD length = GetEnvironmentVariableW(name, buffer, 512);
  return length > 0 && length < 512 ? std::wstring(buffer, length) : std::wstring();
}

// Builds one JSON key for each getter that succeeds, so a getter that fails leaves its key absent.
// A null options pointer gives an empty object, which the caller then fills with the folders and
// the id.
json read_options(ICoreWebView2EnvironmentOptions* options) {
  json out = json::object();
  if (options == nullptr) {
    return out;
  }
  qel::runtime::webview2::CoTaskString text;
  if (SUCCEEDED(options->get_AdditionalBrowserArguments(text.put()))) {
    out["arguments"] = qel::stand_in::narrow(text.view());
  }
  if (SUCCEEDED(options->get_Language(text.put()))) {
    out["language"] = qel::stand_in::narrow(text.view());
  }
  if (SUCCEEDED(options->get_TargetCompatibleBrowserVersion(text.put()))) {
    out["target_version"] = qel::stand_in::narrow(text.view());
  }
  BOOL flag = FALSE;
  if (SUCCEEDED(options->get_AllowSingleSignOnUsingOSPrimaryAccount(&flag))) {
    out["single_sign_on"] = flag != FALSE;
  }
  // The extensions flag exists only on ICoreWebView2EnvironmentOptions6, so it is read only when
  // the options object answers that interface.
  ComPtr<ICoreWebView2EnvironmentOptions6> sixth;
  if (SUCCEEDED(options->QueryInterface(IID_ICoreWebView2EnvironmentOptions6,
                                        reinterpret_cast<void**>(sixth.put()))) &&
      SUCCEEDED(sixth->get_AreBrowserExtensionsEnabled(&flag))) {
    out["browser_extensions"] = flag != FALSE;
  }
  return out;
}

}  // namespace

extern "C" {

HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  // A test can have the engine fail as a machine without the runtime does.
  if (const std::wstring failure = environment_variable(L"QEL_STAND_IN_ENVIRONMENT_ERROR");
      !failure.empty()) {
    // wcstoul with base 0 reads a value written with a 0x prefix as hexadecimal and plain digits
    // as decimal. This early failure happens before any thread is bound or any environment is
    // recorded.
    return static_cast<HRESULT>(std::wcstoul(failure.c_str(), nullptr, 0));
  }
  if (handler == nullptr) {
    return E_POINTER;
  }
  Engine& engine = Engine::get();
  // Binding comes before the pipe, the record and the id, so a refused call leaves no trace in the
  // engine.
  if (!engine.bind_to_this_thread()) {
    return RPC_E_WRONG_THREAD;
  }
  if (const std::wstring pipe = environment_variable(L"QEL_STAND_IN_PIPE"); !pipe.empty()) {
    // serve_pipe starts its thread at most once per process, so later environments that see the
    // same variable start no second server.
    qel::stand_in::serve_pipe(pipe);
  }
  json record = read_options(options);
  record["browser_folder"] = qel::stand_in::narrow(qel::stand_in::from(browser_folder));
  record["user_data_folder"] = qel::stand_in::narrow(qel::stand_in::from(user_data_folder));
  // The static counter numbers environments 1, 2, 3 in creation order for the whole process. The
  // same number goes into the record and into the Environment object.
  static int environments = 0;
  record["id"] = ++environments;
  engine.record_environment(record);
  auto environment = qel::stand_in::make<qel::stand_in::Environment>(environments);
  // The handler is retained here because it is invoked only later, from the event loop, after this
  // call has returned.
  auto held = ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>::retain(handler);
  // Or fail later, through the handler, as the engine does when it cannot use its folder.
  if (const std::wstring failure = environment_variable(L"QEL_STAND_IN_ENVIRONMENT_LATE_ERROR");
      !failure.empty()) {
    const auto code = static_cast<HRESULT>(std::wcstoul(failure.c_str(), nullptr, 0));
    // Even a failing completion is posted rather than invoked here, so the caller first gets S_OK
    // and only then a handler call with the error and a null environment.
    engine.post([held, code] { held->Invoke(code, nullptr); });
    return S_OK;
  }
  engine.post([held, environment] { held->Invoke(S_OK, environment.get()); });
  return S_OK;
}

HRESULT STDAPICALLTYPE
CreateCoreWebView2Environment(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  // Null folders and options become empty strings and an empty options record, through from() and
  // read_options.
  return CreateCoreWebView2EnvironmentWithOptions(nullptr, nullptr, nullptr, handler);
}

HRESULT STDAPICALLTYPE GetAvailableCoreWebView2BrowserVersionString(PCWSTR /*browser_folder*/,
                                                                    LPWSTR* version) {
  return qel::stand_in::give(qel::stand_in::kStandInVersion, version);
}

// Returns 1 with a malloc'd, NUL-terminated JSON reply, which the caller hands back to
// qel_stand_in_free. Returns 0, with *reply left null, when either pointer is null or the
// allocation fails.
int qel_stand_in_command(const char* request, char** reply) {
  if (request == nullptr || reply == nullptr) {
    return 0;
  }
  *reply = nullptr;
  Engine& engine = Engine::get();
  // Parsing with exceptions off turns bad input into a discarded value instead of throwing.
  const json parsed = json::parse(request, nullptr, false);
  std::string answer;
  bool done = false;
  if (!engine.on_engine_thread()) {
    answer = R"({"error":"call from the engine's thread"})";
    done = true;
  } else if (parsed.is_discarded()) {
    answer = R"({"error":"not JSON"})";
    done = true;
  } else {
    engine.command(parsed, [&](const json& value) {
      // An indent of -1 gives compact output. error_handler_t::replace substitutes invalid UTF-8
      // instead of throwing while dumping.
      answer = value.dump(-1, ' ', false, json::error_handler_t::replace);
      done = true;
    });
  }
  // The reply may wait for the event loop (a deferral the handler completes later).
  const ULONGLONG deadline = GetTickCount64() + 20000;
  // Pumps this thread's messages for up to 20 seconds, waking at least every 50 ms. Work the
  // command posted, or a deferral it waits on, can only run while this loop dispatches. The reply
  // callback ends the loop by setting done.
  while (!done && GetTickCount64() < deadline) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  if (!done) {
    answer = R"({"error":"no reply in time"})";
  }
  *reply = static_cast<char*>(std::malloc(answer.size() + 1));
  if (*reply == nullptr) {
    return 0;
  }
  std::memcpy(*reply, answer.c_str(), answer.size() + 1);
  return 1;
}

void qel_stand_in_free(char* reply) {
  // Frees with std::free, which pairs with the malloc in qel_stand_in_command.
  std::free(reply);
}

}  // extern "C"
