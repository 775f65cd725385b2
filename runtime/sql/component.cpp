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
  return {};
}

}  // namespace qel::runtime::sql
