#include "src/lib/commands.hpp"

#include "src/auto_update/install_now.hpp"
#include "src/auto_update/update_readiness.hpp"
#include "src/diagnosis/connection_diagnosis.hpp"
#include "src/row_cache/row_cache.hpp"

namespace qel::app {

runtime::CommandTable command_table(const std::shared_ptr<runtime::sql::Service>& sql) {
  using Kind = runtime::bridge::Command::Kind;
  runtime::CommandTable table;
  // The version of the update staged during this run, or null.
  table["update_state"] = {
      Kind::kSync,
      [](runtime::App& app, const runtime::bridge::Call&, const runtime::bridge::Reply& reply) {
        const auto readiness = app.state<UpdateReadiness>();
        const auto version = readiness != nullptr ? readiness->version() : std::nullopt;
        reply(version ? nlohmann::json(*version) : nlohmann::json(nullptr));
      }};
  // Installs the offered update now (the process then ends); null when nothing is offered.
  table["install_update_now"] = {
      Kind::kTask,
      [](runtime::App& app, const runtime::bridge::Call&, const runtime::bridge::Reply& reply) {
        auto installed = install_now(update_context(app.shared_from_this()));
        reply(installed ? runtime::Result<nlohmann::json>(nullptr)
                        : runtime::fail(installed.error()));
      }};
  // Finds what keeps the hosted application out of reach, within a few seconds: {"kind",
  // "detail", "proxy", "origin", "version"}. Granted to the start page only.
  table["diagnose_connection"] = {
      Kind::kTask,
      [](runtime::App& app, const runtime::bridge::Call&, const runtime::bridge::Reply& reply) {
        const auto& config = app.config();
        DiagnosisRequest request;
        request.health_url = config.origins.hosted_origin() + "/api/health";
        request.extra_trust_pem = config.origins.test_trust_cert_pem;
        request.extra_trust_host = config.origins.hosted_host;
        request.user_agent = "qel/" + config.version;
        nlohmann::json answer = to_json(diagnose_connection(request));
        answer["origin"] = config.origins.hosted_origin();
        answer["version"] = config.version;
        reply(std::move(answer));
      }};
  // Opens (or reopens) the row cache named by `db`; answers `db`. Runs where the SQL service
  // runs its work.
  table["open_row_cache"] = {
      Kind::kTask,
      [sql](runtime::App& app, const runtime::bridge::Call& call, runtime::bridge::Reply reply) {
        auto db = runtime::bridge::string_argument(call, "db");
        if (!db) {
          reply(runtime::fail(db.error()));
          return;
        }
        row_cache::open_row_cache(app, sql->instances(), std::move(*db),
                                  [reply = std::move(reply)](runtime::Result<std::string> opened) {
                                    reply(opened
                                              ? runtime::Result<nlohmann::json>(std::move(*opened))
                                              : runtime::fail(opened.error()));
                                  });
      },
      &sql->runtime()};
  return table;
}

}  // namespace qel::app
