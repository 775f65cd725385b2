// The SQL database service as a component of the application, registered in the startup
// order. The service itself is created beforehand (it needs only the async runtime and the
// application identifier) so that the command dispatcher and managed state can share it.
#pragma once

#include <memory>
#include <string_view>

#include "runtime/base/component.hpp"
#include "runtime/sql/service.hpp"

namespace qel::runtime::bridge {
class Bridge;
}

namespace qel::runtime::sql {

class SqlComponent final : public Component {
 public:
  explicit SqlComponent(std::shared_ptr<Service> service) : service_(std::move(service)) {}

  std::string_view name() const override { return "sql"; }
  // Checks that the service names its directory after this application.
  Result<> initialize(App& app) override;

  const std::shared_ptr<Service>& service() const { return service_; }

 private:
  // sql:load, sql:execute, sql:select and sql:close for pages.
  void register_page_operations(bridge::Bridge& bridge);

  std::shared_ptr<Service> service_;
};

}  // namespace qel::runtime::sql
