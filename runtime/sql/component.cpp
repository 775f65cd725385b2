#include "runtime/sql/component.hpp"

#include "runtime/app/app.hpp"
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

// The statement's values, taken out of the call's arguments.
nlohmann::json take_values(bridge::Call& call) {
  if (!call.args.is_object()) {
    return nlohmann::json::array();
  }
  const auto found = call.args.find("values");
  return found == call.args.end() ? nlohmann::json::array() : std::move(*found);
}

// execute and select: a database, a statement and its values, for the document that made the
// call. `answer` turns the operation's answer into the reply's JSON.
template <class T, class Answer>
bridge::Command statement_operation(std::shared_ptr<Service> service,
                                    void (Service::*run)(std::string, std::string, nlohmann::json,
                                                         Completion<T>, std::uint64_t),
                                    Answer answer) {
  auto* runtime = &service->runtime();
  return {bridge::Command::Kind::kTask,
          [service = std::move(service), run, answer](bridge::Call call, bridge::Reply reply) {
            auto db = bridge::string_argument(call, "db");
            auto query = bridge::string_argument(call, "query");
            if (!db || !query) {
              reply(fail(!db ? db.error() : query.error()));
              return;
            }
            ((*service).*run)(
                std::move(*db), std::move(*query), take_values(call),
                [reply = std::move(reply), answer](Result<T> result) {
                  if (!result) {
                    reply(fail(std::move(result.error())));
                  } else {
                    reply(answer(*result));
                  }
                },
                call.document);
          },
          runtime};
}

}  // namespace

void SqlComponent::register_page_operations(bridge::Bridge& bridge) {
  using bridge::Command;
  const auto service = service_;
  const auto task = Command::Kind::kTask;
  auto* runtime = &service->runtime();
  // The calls of a window's document belong to that document: the service follows the
  // page channel's numbering, and a document's end rolls back what it left open.
  const auto& documents = bridge.channels().shared_documents();
  service->follow(documents);
  documents->on_end([weak = std::weak_ptr<Service>(service)](std::string_view /*window*/) {
    if (const auto alive = weak.lock()) {
      alive->roll_back_ended([](const Result<std::size_t>&) {});
    }
  });
  // The operations run on the service's own runtime, where the service starts their work
  // right away.
  bridge.add_operation("sql:load", {task,
                                    [service](const bridge::Call& call, bridge::Reply reply) {
                                      auto db = bridge::string_argument(call, "db");
                                      if (!db) {
                                        reply(fail(db.error()));
                                        return;
                                      }
                                      service->load(std::move(*db),
                                                    json_reply<std::string>(std::move(reply)));
                                    },
                                    runtime});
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
  bridge.add_operation("sql:close", {task,
                                     [service](const bridge::Call& call, bridge::Reply reply) {
                                       std::optional<std::string> db;
                                       if (call.args.contains("db")) {
                                         auto named = bridge::string_argument(call, "db");
                                         if (!named) {
                                           reply(fail(named.error()));
                                           return;
                                         }
                                         db = std::move(*named);
                                       }
                                       service->close(std::move(db),
                                                      json_reply<bool>(std::move(reply)));
                                     },
                                     runtime});
}

}  // namespace qel::runtime::sql
