/*
 * Starts a detached thread that names itself before running its work.
 */
#include "src/common/named_thread.hpp"

#include <pthread.h>

#include <system_error>
#include <thread>
#include <utility>

namespace qel::app {

runtime::Result<> spawn_detached(const std::string& name, std::function<void()> body) {
  try {
    std::thread thread([name, work = std::move(body)] {
      // Linux refuses thread names over 15 bytes, so the name is cut; std::thread throws
      // system_error when it cannot start.
      const std::string shortened = name.substr(0, 15);
      pthread_setname_np(pthread_self(), shortened.c_str());
      work();
    });
    thread.detach();
  } catch (const std::system_error& error) {
    return runtime::fail(error.what());
  }
  return {};
}

}  // namespace qel::app
