#include "runtime/sql/component.hpp"

#include "runtime/bridge/json_answer.hpp"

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

// The document that made the call: the current one of its window.
std::uint64_t document_of(Service& service, const bridge::Call& call) {
  return call.window != nullptr ? service.documents().current(call.window->label()) : kNoDocument;
}

// execute and select: a database, a statement and its values. `answer` turns the operation's
// answer into the reply's JSON.
template <class T, class Answer>
bridge::Command statement_operation(std::shared_ptr<Service> service,
                                    void (Service::*run)(std::string, std::string, nlohmann::json,
                                                         Completion<T>, std::uint64_t),
                                    Answer answer) {
  return {bridge::Command::Kind::kTask,
          [service = std::move(service), run, answer](App& app, const bridge::Call& call,
                                                      const bridge::Reply& reply) {
            auto db = bridge::string_argument(call, "db");
            auto query = bridge::string_argument(call, "query");
            if (!db || !query) {
              reply(fail(!db ? db.error() : query.error()));
              return;
            }
            ((*service).*run)(
                *db, *query, values_of(call),
                [reply = on_main_thread(app, reply), answer](Result<T> result) mutable {
                  if (!result) {
                    reply(fail(std::move(result.error())));
                  } else {
                    reply(answer(*result));
                  }
                },
                document_of(*service, call));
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
  bridge.add_operation(
      "sql:execute",
      statement_operation<ExecuteResult>(
          service, &Service::execute, [](const ExecuteResult& result) { return to_json(result); }));
  // Rows are answered as the JSON text the connection wrote, handed to the page as it is.
  bridge.add_operation(
      "sql:select",
      statement_operation<std::string>(service, &Service::select_json, [](const std::string& text) {
        return bridge::json_text(text);
      }));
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
