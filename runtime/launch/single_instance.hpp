// One running shell per user session. The first instance owns a rendezvous named after the
// application identifier; a later launch hands the running instance its working directory
// and argument list, then ends with status 0 before any window exists. The rendezvous is the
// platform's (instance_rendezvous.hpp); what is done with it is the same everywhere.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "runtime/base/component.hpp"
#include "runtime/base/result.hpp"
#include "runtime/launch/instance_rendezvous.hpp"

namespace qel::runtime {

// Called on the main thread of the running instance for every later launch.
using SecondInstanceCallback = std::function<void(
    App& app, const std::vector<std::string>& arguments, const std::string& working_directory)>;

class SingleInstanceGuard final : public Component {
 public:
  using ArgumentSource = std::function<Result<std::vector<std::string>>()>;

  // `arguments` gives this process's argument list for the hand-over.
  SingleInstanceGuard(SecondInstanceCallback callback, ArgumentSource arguments);
  ~SingleInstanceGuard() override;

  std::string_view name() const override { return "single-instance"; }
  // Either becomes the running instance and starts listening, or hands over to the running
  // instance and ends the process with status 0 (it does not return then).
  Result<> initialize(App& app) override;

 private:
  void serve(App& app);

  SecondInstanceCallback callback_;
  ArgumentSource arguments_;
  std::unique_ptr<HandOverListener> listener_;
  std::thread thread_;
};

}  // namespace qel::runtime
