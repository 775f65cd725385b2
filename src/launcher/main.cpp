// qel Desktop's entry on Linux. A later launch finds the running instance, hands it its
// working directory and argument list and ends with status 0, having loaded nothing but the
// C and C++ libraries: no window system, no engine. The first launch keeps the rendezvous it
// has just claimed and becomes the shell (exec, same process and arguments), passing the
// listening socket on, so no launch can slip in between.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "qel/deployment.hpp"
#include "runtime/launch/hand_over.hpp"
#include "runtime/linux/instance_socket.hpp"
#include "src/launcher/program_names.hpp"

namespace {

namespace instance = qel::runtime::instance;

// The failure line of a launch, as the shell words it.
int failed(std::string_view error) {
  std::string line = "error while running qel desktop: ";
  line += error;
  line += '\n';
  // One write, so the line never interleaves with another process's output.
  (void)!::write(STDERR_FILENO, line.data(), line.size());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // A rendezvous that cannot be claimed here is left to the shell's guard, which then
  // reports it in its place in the startup sequence.
  if (auto place = instance::rendezvous(qel::deployment::kAppIdentifier)) {
    if (auto claimed = instance::claim(*place)) {
      if (claimed->connected) {
        auto hand_over = qel::runtime::this_launch(std::vector<std::string>(argv, argv + argc));
        if (!hand_over) {
          return failed(hand_over.error());
        }
        if (auto handed = instance::hand_over(claimed->connected.get(), *hand_over); !handed) {
          return failed(handed.error());
        }
        return 0;
      }
      if (instance::pass_on(claimed->listening)) {
        (void)claimed->listening.release();
      }
    }
  }

  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    return failed("cannot determine the running executable: " + error.message());
  }
  const auto shell = self.parent_path() / qel::app::kShellProgram;
  ::execv(shell.c_str(), argv);
  return failed("cannot start " + shell.string() + ": " + std::strerror(errno));
}
