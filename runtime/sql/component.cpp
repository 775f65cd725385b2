#include "runtime/sql/component.hpp"

namespace qel::runtime::sql {

Result<> SqlComponent::initialize(App& app) {
  if (service_ == nullptr) {
    return fail("the sql component has no service");
  }
  if (service_->identifier() != app.config().identifier) {
    return fail("the sql service was created for the identifier `" + service_->identifier() +
                "`, not `" + app.config().identifier + "`");
  }
  if (auto* bridge = app.bridge()) {
    register_page_operations(*bridge);
  }
  return {};
}

namespace {

// Answers on the main thread, whichever worker finished the operation.
bridge::Reply on_main_thread(App& app, bridge::Reply reply) {
  return [&app, reply = std::move(reply)](Result<nlohmann::json> answer) mutable {
    app.post([reply = std::move(reply), answer = std::move(answer)]() mutable {
      reply(std::move(answer));
    });
  };
}

nlohmann::json values_of(const bridge::Call& call) {
  return call.args.value("values", nlohmann::json::array());
}

// execute and select: a database, a statement and its values, answered as JSON.
template <class T>
bridge::Command statement_operation(std::shared_ptr<Service> service,
                                    void (Service::*run)(std::string, std::string, nlohmann::json,
                                                         Completion<T>)) {
  return {bridge::Command::Kind::kTask,
          [service = std::move(service), run](App& app, const bridge::Call& call,
                                              const bridge::Reply& reply) {
            auto db = bridge::string_argument(call, "db");
            auto query = bridge::string_argument(call, "query");
            if (!db || !query) {
              reply(fail(!db ? db.error() : query.error()));
              return;
            }
            ((*service).*run)(*db, *query, values_of(call),
                              json_reply<T>(on_main_thread(app, reply)));
          }};
}

}  // namespace

void SqlComponent::register_page_operations(bridge::Bridge& bridge) {
  using bridge::Command;
  const auto service = service_;
  const auto task = Command::Kind::kTask;
  bridge.add_operation(
      "sql:load", {task, [service](App& app, const bridge::Call& call, const bridge::Reply& reply) {
                     auto db = bridge::string_argument(call, "db");
                     if (!db) {
                       reply(fail(db.error()));
                       return;
                     }
                     service->load(*db, json_reply<std::string>(on_main_thread(app, reply)));
                   }});
  bridge.add_operation("sql:execute",
                       statement_operation<ExecuteResult>(service, &Service::execute));
  bridge.add_operation("sql:select", statement_operation<Rows>(service, &Service::select));
  bridge.add_operation(
      "sql:close",
      {task, [service](App& app, const bridge::Call& call, const bridge::Reply& reply) {
         std::optional<std::string> db;
         if (call.args.contains("db")) {
           auto named = bridge::string_argument(call, "db");
           if (!named) {
             reply(fail(named.error()));
             return;
           }
           db = *named;
         }
         service->close(db, json_reply<bool>(on_main_thread(app, reply)));
       }});
}

}  // namespace qel::runtime::sql
