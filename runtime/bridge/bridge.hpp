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
#include "runtime/bridge/call.hpp"
#include "runtime/bridge/host.hpp"
#include "runtime/bridge/page_channels.hpp"

namespace qel::runtime::bridge {
struct NativeContext;
}

namespace qel::runtime::bridge {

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

  // Main thread. The reply runs on the main thread too, now or later.
  void invoke(Call call, Reply reply);

  // The channels between the windows' documents and the shell.
  PageChannels& channels() { return channels_; }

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
  PageChannels channels_;
  std::shared_ptr<NativeContext> native_;
};

}  // namespace qel::runtime::bridge
