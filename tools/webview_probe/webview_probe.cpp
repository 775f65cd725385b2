// A probe preloaded (LD_PRELOAD) into a program under test or measurement. It watches the
// program's web views from outside, without any change to the program: it wraps every
// "load-changed" handler the program connects and appends one line per event to the file
// named by QEL_PROBE_LOG:
//
//   started <uri>                a main-frame load began (redirected <uri>: it moved on)
//   finished <ms since process start> <UI peak RSS KiB> <process tree RSS KiB> <uri>
//   failed <uri> <error>
//   audio <0|1> <uri>            the view started or stopped playing sound
//   query <uri> <value>          with QEL_PROBE_QUERY set to a script expression: its value in
//                                the view's page, each time it changes (checked every 200 ms,
//                                in the page's own script world)
#include <dirent.h>
#include <dlfcn.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

namespace {

using ConnectFn = gulong (*)(gpointer, const gchar*, GCallback, gpointer, GClosureNotify,
                             GConnectFlags);

ConnectFn real_connect() {
  static auto real = reinterpret_cast<ConnectFn>(dlsym(RTLD_NEXT, "g_signal_connect_data"));
  return real;
}

void append(const std::string& line) {
  static std::mutex mutex;
  const char* path = std::getenv("QEL_PROBE_LOG");
  if (path == nullptr) {
    return;
  }
  const std::scoped_lock lock(mutex);
  if (FILE* f = std::fopen(path, "a")) {
    std::fputs((line + "\n").c_str(), f);
    std::fclose(f);
  }
}

long status_kib(const std::string& status_path, const char* key) {
  std::ifstream in(status_path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) {
      return std::strtol(line.c_str() + std::strlen(key), nullptr, 10);
    }
  }
  return 0;
}

// Fields of /proc/<pid>/stat after the command name; index 0 is the state.
std::string stat_field(const std::string& pid, int index) {
  std::ifstream in("/proc/" + pid + "/stat");
  std::string stat;
  std::getline(in, stat);
  const auto close = stat.rfind(')');
  if (close == std::string::npos) {
    return {};
  }
  std::istringstream rest(stat.substr(close + 2));
  std::string field;
  for (int i = 0; i <= index; ++i) {
    rest >> field;
  }
  return field;
}

double ms_since_start() {
  const double start_ticks = std::strtod(stat_field("self", 19).c_str(), nullptr);
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  const double now_ms =
      static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
  return now_ms - start_ticks * 1e3 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

long tree_rss_kib() {
  long total = status_kib("/proc/self/status", "VmRSS:");
  const std::string self = std::to_string(getpid());
  if (DIR* proc = opendir("/proc")) {
    while (const dirent* entry = readdir(proc)) {
      const std::string pid = entry->d_name;
      if (pid.find_first_not_of("0123456789") == std::string::npos && stat_field(pid, 1) == self) {
        total += status_kib("/proc/" + pid + "/status", "VmRSS:");
      }
    }
    closedir(proc);
  }
  return total;
}

std::string uri_of(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri != nullptr ? uri : "";
}

struct Wrapped {
  GCallback original;
  gpointer data;
};

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* w = static_cast<Wrapped*>(data);
  reinterpret_cast<void (*)(WebKitWebView*, WebKitLoadEvent, gpointer)>(w->original)(view, event,
                                                                                     w->data);
  if (event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_REDIRECTED) {
    append((event == WEBKIT_LOAD_STARTED ? "started " : "redirected ") + uri_of(view));
  }
  if (event == WEBKIT_LOAD_FINISHED) {
    char line[128];
    std::snprintf(line, sizeof line, "finished %.1f %ld %ld ", ms_since_start(),
                  status_kib("/proc/self/status", "VmHWM:"), tree_rss_kib());
    append(line + uri_of(view));
  }
}

gboolean on_load_failed(WebKitWebView* /*view*/, WebKitLoadEvent /*event*/, gchar* uri,
                        GError* error, gpointer /*data*/) {
  append(std::string("failed ") + (uri != nullptr ? uri : "") + " " +
         (error != nullptr ? error->message : ""));
  return FALSE;
}

void on_audio(GObject* view, GParamSpec* /*spec*/, gpointer /*data*/) {
  auto* web_view = WEBKIT_WEB_VIEW(view);
  append(std::string("audio ") + (webkit_web_view_is_playing_audio(web_view) ? "1 " : "0 ") +
         uri_of(web_view));
}

// Evaluates QEL_PROBE_QUERY in a view every 200 ms while the view lives, and logs each new value.
struct Query {
  GWeakRef view;
  std::string expression;
  std::string last;
  bool pending = false;
};

void on_query_result(GObject* source, GAsyncResult* result, gpointer data) {
  auto* query = static_cast<Query*>(data);
  query->pending = false;
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  std::string text;
  if (value != nullptr) {
    char* raw = jsc_value_to_string(value);
    text = raw != nullptr ? raw : "";
    g_free(raw);
    g_object_unref(value);
  } else {
    text = std::string("error: ") + (error != nullptr ? error->message : "");
    g_clear_error(&error);
  }
  if (text != query->last) {
    query->last = text;
    append("query " + uri_of(WEBKIT_WEB_VIEW(source)) + " " + text);
  }
}

gboolean run_query(gpointer data) {
  auto* query = static_cast<Query*>(data);
  auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(&query->view));
  if (view == nullptr) {
    g_weak_ref_clear(&query->view);
    delete query;
    return G_SOURCE_REMOVE;
  }
  if (!query->pending) {
    query->pending = true;
    webkit_web_view_evaluate_javascript(view, query->expression.c_str(), -1, nullptr, nullptr,
                                        nullptr, on_query_result, query);
  }
  g_object_unref(view);
  return G_SOURCE_CONTINUE;
}

void watch_query(gpointer view) {
  const char* expression = std::getenv("QEL_PROBE_QUERY");
  if (expression == nullptr || !WEBKIT_IS_WEB_VIEW(view)) {
    return;
  }
  auto* query = new Query{};
  g_weak_ref_init(&query->view, view);
  query->expression = expression;
  g_timeout_add(200, run_query, query);
}

}  // namespace

extern "C" gulong g_signal_connect_data(gpointer instance, const gchar* signal, GCallback handler,
                                        gpointer data, GClosureNotify destroy,
                                        GConnectFlags flags) {
  if (signal != nullptr && std::strcmp(signal, "load-changed") == 0 &&
      (flags & G_CONNECT_SWAPPED) == 0) {
    const auto plain = static_cast<GConnectFlags>(0);
    real_connect()(instance, "load-failed", G_CALLBACK(on_load_failed), nullptr, nullptr, plain);
    real_connect()(instance, "notify::is-playing-audio", G_CALLBACK(on_audio), nullptr, nullptr,
                   plain);
    watch_query(instance);
    return real_connect()(instance, signal, G_CALLBACK(on_load_changed), new Wrapped{handler, data},
                          nullptr, flags);
  }
  return real_connect()(instance, signal, handler, data, destroy, flags);
}
