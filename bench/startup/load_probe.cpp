// Preloaded into a program under measurement: wraps every "load-changed" handler the
// program connects and, at the first finished load, writes one line to the file named by
// QEL_BENCH_PROBE_OUT: milliseconds since the process started, and the resident memory of
// the process and of its children (the web engine's processes) in KiB.
#include <dlfcn.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using ConnectFn = gulong (*)(gpointer, const gchar*, GCallback, gpointer, GClosureNotify,
                             GConnectFlags);

// Set by the first report; the exchange there lets only one line be written even when several
// views or handlers finish loads, possibly on different threads.
std::atomic<bool> reported{false};

// Returns the number after the key at the start of a line. For "VmRSS:    51200 kB", strtol skips
// the spaces, stops at " kB" and gives 51200. A missing file or key gives 0.
long field_kib(const std::string& status_path, const char* key) {
  std::ifstream in(status_path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) {
      return std::strtol(line.c_str() + std::strlen(key), nullptr, 10);
    }
  }
  return 0;
}

// The command name in field 2 sits in parentheses and may itself hold spaces or ')'. Searching
// from the last ')' and skipping ") " lands on the state, and the parent pid follows it.
int parent_of(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/stat");
  std::string stat;
  std::getline(in, stat);
  const auto close = stat.rfind(')');
  if (close == std::string::npos) {
    return -1;
  }
  std::istringstream rest(stat.substr(close + 2));
  std::string state;
  int ppid = -1;
  rest >> state >> ppid;
  return ppid;
}

double ms_since_start() {
  // The process start time in clock ticks since boot, against CLOCK_BOOTTIME now.
  std::ifstream in("/proc/self/stat");
  std::string stat;
  std::getline(in, stat);
  std::istringstream rest(stat.substr(stat.rfind(')') + 2));
  std::string skip;
  // After the ')' the tokens start at field 3 (state); skipping 19 leaves field 22, the start time
  // in ticks.
  for (int i = 0; i < 19; ++i) {
    rest >> skip;
  }
  unsigned long long start_ticks = 0;
  rest >> start_ticks;
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  const double now_ms = static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
  // With 100 ticks per second, a start time of 12345 ticks is 123450 ms after boot.
  return now_ms - static_cast<double>(start_ticks) * 1e3 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

void report() {
  if (reported.exchange(true)) {
    return;
  }
  const double elapsed = ms_since_start();
  const std::string self = std::to_string(getpid());
  // The tree starts with this process's own resident size; only direct children are added below,
  // not their descendants.
  long tree = field_kib("/proc/self/status", "VmRSS:");
  const long ui_peak = field_kib("/proc/self/status", "VmHWM:");
  if (DIR* proc = opendir("/proc")) {
    while (dirent* entry = readdir(proc)) {
      const std::string pid = entry->d_name;
      if (pid.find_first_not_of("0123456789") == std::string::npos &&
          parent_of(pid) == getpid()) {
        tree += field_kib("/proc/" + pid + "/status", "VmRSS:");
      }
    }
    closedir(proc);
  }
  // Without the variable nothing is written, yet reported stays set, so no later load reports
  // either.
  if (const char* out = std::getenv("QEL_BENCH_PROBE_OUT")) {
    if (FILE* f = std::fopen(out, "w")) {
      std::fprintf(f, "%.1f %ld %ld\n", elapsed, ui_peak, tree);
      std::fclose(f);
    }
  }
}

struct Wrapped {
  GCallback original;
  gpointer data;
};

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* w = static_cast<Wrapped*>(data);
  // The program's own handler runs first, so its work on a finished load falls inside the measured
  // time.
  reinterpret_cast<void (*)(WebKitWebView*, WebKitLoadEvent, gpointer)>(w->original)(view, event,
                                                                                     w->data);
  if (event == WEBKIT_LOAD_FINISHED) {
    report();
  }
}

}  // namespace

// Preloading places this definition ahead of GLib's, so every connection the program makes passes
// through it.
extern "C" gulong g_signal_connect_data(gpointer instance, const gchar* signal, GCallback handler,
                                        gpointer data, GClosureNotify destroy,
                                        GConnectFlags flags) {
  static auto real = reinterpret_cast<ConnectFn>(dlsym(RTLD_NEXT, "g_signal_connect_data"));
  if (signal != nullptr && std::strcmp(signal, "load-changed") == 0 &&
      (flags & G_CONNECT_SWAPPED) == 0) {
    auto* wrapped = new Wrapped{handler, data};
    return real(instance, signal, G_CALLBACK(on_load_changed), wrapped, nullptr, flags);
  }
  return real(instance, signal, handler, data, destroy, flags);
}
