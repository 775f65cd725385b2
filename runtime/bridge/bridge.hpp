// The page-to-shell command bridge: every invocation is checked against the access control
// first, then answered by a built-in operation or by the application's command table.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "runtime/bridge/access.hpp"
#include "runtime/result.hpp"
#include "runtime/window.hpp"

namespace qel::runtime {
class App;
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
};

// A command of the application. A synchronous command answers before the dispatch returns;
// a task command runs on the async runtime and answers through `reply` when it ends.
struct Command {
  enum class Kind { kSync, kTask };
  Kind kind = Kind::kSync;
  std::function<void(App&, const Call&, Reply)> run;
};

using CommandTable = std::map<std::string, Command, std::less<>>;

// A built-in operation, answered on the main thread.
using BuiltIn = std::function<Result<nlohmann::json>(App&, const Call&)>;

// Reads a required argument of the given JSON type, or fails with the argument error that
// names the key and the command.
Result<std::string> string_argument(const Call& call, std::string_view key);

class Bridge {
 public:
  Bridge(AccessControl access, CommandTable commands);

  // Adds a built-in operation; components add theirs while the application is built.
  void add_built_in(std::string operation, BuiltIn op) {
    built_ins_[std::move(operation)] = std::move(op);
  }

  // Adds an operation answered later (a component's own, such as the SQL service's).
  void add_operation(std::string operation, Command op) {
    commands_[std::move(operation)] = std::move(op);
  }

  // Main thread. The reply runs on the main thread too, now or later.
  void invoke(App& app, const Call& call, Reply reply);

  // Windows whose pages listen for the event (by label).
  std::set<std::string> listeners(std::string_view event) const;
  void forget_window(std::string_view label);

  const AccessControl& access() const { return access_; }

 private:
  std::map<std::string, BuiltIn, std::less<>> built_ins();

  AccessControl access_;
  CommandTable commands_;
  std::map<std::string, BuiltIn, std::less<>> built_ins_;
  mutable std::mutex listeners_mutex_;
  std::map<std::string, std::set<std::string>, std::less<>> listeners_;  // event -> labels
};

}  // namespace qel::runtime::bridge
