#include "src/lib/commands.hpp"

#include "runtime/app.hpp"
#include "src/auto_update/update_readiness.hpp"

namespace qel::app {

runtime::bridge::CommandTable command_table() {
  using runtime::bridge::Command;
  runtime::bridge::CommandTable table;
  // The version of the update staged during this run, or null.
  table["update_state"] = {
      Command::Kind::kSync,
      [](runtime::App& app, const runtime::bridge::Call&, const runtime::bridge::Reply& reply) {
        const auto readiness = app.state<UpdateReadiness>();
        const auto version = readiness != nullptr ? readiness->version() : std::nullopt;
        reply(version ? nlohmann::json(*version) : nlohmann::json(nullptr));
      }};
  return table;
}

}  // namespace qel::app
