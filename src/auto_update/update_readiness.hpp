// The version of the update staged during this run, if any: written by the update worker,
// read by the update commands.
#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace qel::app {

class UpdateReadiness {
 public:
  std::optional<std::string> version() const {
    const std::scoped_lock lock(mutex_);
    return version_;
  }
  void set(std::string version) {
    const std::scoped_lock lock(mutex_);
    version_ = std::move(version);
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> version_;
};

}  // namespace qel::app
