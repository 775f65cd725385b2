#include "src/lib/commands.hpp"

#include "runtime/app.hpp"
#include "src/auto_update/install_now.hpp"
#include "src/auto_update/update_readiness.hpp"
#include "src/row_cache/row_cache.hpp"

namespace qel::app {

runtime::bridge::CommandTable command_table(const std::shared_ptr<runtime::sql::Service>& sql,
                                            runtime::async::Executor& executor) {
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
  // Installs the offered update now (the process then ends); null when nothing is offered.
  table["install_update_now"] = {
      Command::Kind::kTask,
      [&executor](runtime::App& app, const runtime::bridge::Call&, runtime::bridge::Reply reply) {
        executor.post([app = app.shared_from_this(), reply = std::move(reply)]() mutable {
          auto installed = install_now(update_context(app));
          app->post([reply = std::move(reply), installed = std::move(installed)] {
            reply(installed ? runtime::Result<nlohmann::json>(nullptr)
                            : runtime::fail(installed.error()));
          });
        });
      }};
  // Opens (or reopens) the row cache named by `db` on the async runtime; answers `db`.
  table["open_row_cache"] = {
      Command::Kind::kTask,
      [sql](runtime::App& app, const runtime::bridge::Call& call, runtime::bridge::Reply reply) {
        auto db = runtime::bridge::string_argument(call, "db");
        if (!db) {
          reply(runtime::fail(db.error()));
          return;
        }
        row_cache::open_row_cache(
            app, sql->instances(), *db,
            [&app, reply = std::move(reply)](runtime::Result<std::string> opened) mutable {
              app.post([reply = std::move(reply), opened = std::move(opened)]() mutable {
                reply(opened ? runtime::Result<nlohmann::json>(*opened)
                             : runtime::fail(opened.error()));
              });
            });
      }};
  return table;
}

}  // namespace qel::app
