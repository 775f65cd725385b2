// Times process start to exit of later launches of qel-desktop (each hands one address to the
// running instance, which acknowledges it before the launch ends) against the start of a
// trivial program, alternately in one run; once with the display in the environment and
// once without. Prints medians and ratios. A launch that does not end with status 0 fails
// the benchmark.
//
//   qel-bench-second-launch <qel-desktop> <trivial program> <runs>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Wall time from spawning the program to reaping it, in microseconds; -1 on a failure.
double run_once(const std::vector<std::string>& argv, char** env) {
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) {
    args.push_back(const_cast<char*>(a.c_str()));
  }
  args.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (::posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), env) != 0) {
    return -1;
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return -1;
  }
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
      .count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The environment without DISPLAY and WAYLAND_DISPLAY.
std::vector<char*> headless_environment() {
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "DISPLAY=", 8) != 0 && std::strncmp(*e, "WAYLAND_DISPLAY=", 16) != 0) {
      env.push_back(*e);
    }
  }
  env.push_back(nullptr);
  return env;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <qel-desktop> <trivial program> <runs>\n", argv[0]);
    return 2;
  }
  const std::string launcher = argv[1];
  const std::string trivial = argv[2];
  const int runs = std::max(1, std::atoi(argv[3]));
  auto headless = headless_environment();

  struct Row {
    const char* name;
    char** env;
    std::vector<double> floor;
    std::vector<double> launch;
  };
  std::vector<Row> rows = {{"with a display", environ, {}, {}},
                           {"without a display", headless.data(), {}, {}}};
  int sequence = 0;
  // One unrecorded round warms the page cache.
  for (int i = -1; i < runs; ++i) {
    for (auto& row : rows) {
      const double floor = run_once({trivial}, row.env);
      const double launch =
          run_once({launcher, "qel://bench/" + std::to_string(sequence++)}, row.env);
      if (floor < 0 || launch < 0) {
        std::fprintf(stderr, "a launch failed (%s)\n", row.name);
        return 1;
      }
      if (i >= 0) {
        row.floor.push_back(floor);
        row.launch.push_back(launch);
      }
    }
  }
  std::printf("%-32s %14s %14s %8s\n", ("second launch, median of " + std::to_string(runs)).c_str(),
              "trivial start", "second launch", "ratio");
  for (const auto& row : rows) {
    const double f = median(row.floor);
    const double l = median(row.launch);
    std::printf("%-32s %11.2f ms %11.2f ms %8.2f\n", row.name, f / 1000, l / 1000, l / f);
  }
  return 0;
}
