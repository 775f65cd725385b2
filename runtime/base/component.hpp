// A part of the application that is initialised when the application is built, in the order
// it was registered (the single-instance guard first, so that it may end a later launch
// before anything else has run).
#pragma once

#include <string_view>

#include "runtime/base/result.hpp"

namespace qel::runtime {

class App;

class Component {
 public:
  Component() = default;
  Component(const Component&) = delete;
  Component& operator=(const Component&) = delete;
  virtual ~Component() = default;

  virtual std::string_view name() const = 0;
  virtual Result<> initialize(App& app) = 0;
};

}  // namespace qel::runtime
