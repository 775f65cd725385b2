// What a window's document may open without the user, as a pop-up blocker allows it: one thing
// at a time. A window it opened that way must be closed, and a little time must have passed,
// before it may open another window or hand another address to the system; the rest is
// refused. Whatever the user asked for (a click, a key) is not counted.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "runtime/app/window.hpp"

namespace qel::app {

class PopupAllowance {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // How long after one request without the user the next one is refused, whatever it is.
  static constexpr std::chrono::seconds kSpacing{2};

  explicit PopupAllowance(Clock clock = std::chrono::steady_clock::now)
      : clock_(std::move(clock)) {}

  // Whether the window labelled `opener` may now have a request granted without the user.
  bool available(std::string_view opener) const;
  // Such a request was granted: a window it opened (nullptr for an address handed to the
  // system) counts until it is gone.
  void spend(std::string_view opener, const std::shared_ptr<runtime::Window>& opened);

 private:
  struct Spent {
    std::weak_ptr<runtime::Window> window;
    std::chrono::steady_clock::time_point at;
  };
  Clock clock_;
  std::map<std::string, Spent, std::less<>> spent_;
};

}  // namespace qel::app
