#include "src/lib/popup_allowance.hpp"

namespace qel::app {

bool PopupAllowance::available(std::string_view opener) const {
  const auto found = spent_.find(opener);
  if (found == spent_.end()) {
    return true;
  }
  const auto window = found->second.window.lock();
  // A window that is gone answers its queries with an error.
  const bool still_open = window != nullptr && window->is_visible().has_value();
  return !still_open && clock_() - found->second.at >= kSpacing;
}

void PopupAllowance::spend(std::string_view opener,
                           const std::shared_ptr<runtime::Window>& opened) {
  spent_.insert_or_assign(std::string(opener), Spent{opened, clock_()});
}

}  // namespace qel::app
