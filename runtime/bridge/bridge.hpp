// The page-to-shell command bridge: every invocation is checked against the access control
// first, then answered by a built-in operation or by a command, on the thread the command's
// kind names. The bridge is the one place that moves a call off the main thread and its
// answer back onto it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/app/window.hpp"
#include "runtime/async/executor.hpp"
#include "runtime/base/result.hpp"
#include "runtime/bridge/access.hpp"
#include "runtime/bridge/host.hpp"

namespace qel::runtime::bridge {
struct NativeContext;
}

namespace qel::runtime::bridge {

// Answers an invocation once: a JSON value, or an error text that rejects the page's promise.
using Reply = std::function<void(Result<nlohmann::json>)>;

// An invocation as the engine delivered it: the calling window and the origin of the document
// that made the call are the engine's, never the page's own say. The origin is serialised as
// the engine holds it: "scheme://host[:port]", or "null" for an opaque origin (a sandboxed
// document, for one).
struct Call {
  std::string operation;
  nlohmann::json args = nlohmann::json::object();
  std::shared_ptr<Window> window;
  std::string origin;
  // The calling window's document when the call arrived, as the bridge's document numbering
  // tells it (see Bridge::number_documents); 0 without one. Noted on the main thread, so a
  // task command that runs after the window has moved on still knows whose call it is.
  std::uint64_t document = 0;
};

// A command of the application or of a component. The bridge runs it by its kind:
// - kSync: on the main thread, where it answers before it returns;
// - kTask: on an async runtime (`runtime`, or the bridge's own when that is null), never on
//   the main thread; it answers through `reply` whenever it ends, from any thread, and the
//   bridge hands the answer back to the main thread.
struct Command {
  enum class Kind { kSync, kTask };
  Kind kind = Kind::kSync;
  // Takes the call as its own (a task may move the arguments out instead of copying them).
  std::function<void(Call, Reply)> run;
  async::Executor* runtime = nullptr;
};

using CommandTable = std::map<std::string, Command, std::less<>>;

// A window's document that listens for an event: the window's label, and the document's origin
// as the engine gave it with the call that asked. An event goes only to that document: the
// window's next document starts with no listeners, and a backend delivers nothing to a
// document of another origin.
struct PageListener {
  std::string window;
  std::string origin;
  bool operator==(const PageListener&) const = default;
};

// A built-in operation, answered on the main thread.
using BuiltIn = std::function<Result<nlohmann::json>(Host&, const Call&)>;

// Reads a required argument of the given JSON type, or fails with the argument error that
// names the key and the command.
Result<std::string> string_argument(const Call& call, std::string_view key);

class Bridge {
 public:
  // `host` is the application served; `runtime` runs the task commands that name no runtime
  // of their own (none: such a command fails).
  Bridge(AccessControl access, CommandTable commands, std::weak_ptr<Host> host,
         async::Executor* runtime);

  // Adds a built-in operation; components add theirs while the application is built.
  void add_built_in(std::string operation, BuiltIn op) {
    built_ins_[std::move(operation)] = std::move(op);
  }

  // Adds a command (a component's own, such as the SQL service's operations) while the
  // application is built.
  void add_operation(std::string operation, Command op) {
    commands_[std::move(operation)] = std::make_shared<const Command>(std::move(op));
  }

  // How the calling window's current document is numbered; asked on the main thread for
  // every task command's call.
  void number_documents(std::function<std::uint64_t(std::string_view window)> current) {
    current_document_ = std::move(current);
  }

  // Main thread. The reply runs on the main thread too, now or later.
  void invoke(Call call, Reply reply);

  // The documents that listen for the event, one per window at most.
  std::vector<PageListener> listeners(std::string_view event) const;
  // The window has gone: its listeners and the resources its documents made go with it.
  void forget_window(std::string_view label);
  // The window's document was replaced by a new one (or died with its renderer): what the old
  // one listened for and the resources it made are released.
  void document_replaced(std::string_view label);

  const AccessControl& access() const { return access_; }

 private:
  std::map<std::string, BuiltIn, std::less<>> built_ins();
  // Runs a task command on its runtime and takes its answer back to the main thread.
  void run_task(const std::shared_ptr<const Command>& command, Call call, Reply reply);

  AccessControl access_;
  std::map<std::string, std::shared_ptr<const Command>, std::less<>> commands_;
  std::map<std::string, BuiltIn, std::less<>> built_ins_;
  std::weak_ptr<Host> host_;
  async::Executor* runtime_;
  std::function<std::uint64_t(std::string_view)> current_document_;
  std::shared_ptr<NativeContext> native_;
  mutable std::mutex listeners_mutex_;
  // event -> window label -> the listening document's origin
  std::map<std::string, std::map<std::string, std::string, std::less<>>, std::less<>> listeners_;
};

}  // namespace qel::runtime::bridge
