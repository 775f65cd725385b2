/*
 * Implements the backend on GTK 3 and WebKit2GTK. initialize opens the display and builds the one
 * shared web context, with persistent storage, the user's languages, the bridge extension,
 * downloads and the asset scheme; it must run before create_window. create_window gives each
 * window its own content manager with the bridge and language scripts, then hooks the bridge to
 * the window's view. Windows are held only by weak pointers, through which bridge calls and
 * downloads find the window behind a view. run queues on_ready and enters the GTK main loop, post
 * queues tasks on that loop, and exit stops the loop or keeps run from entering it.
 */
#include "runtime/gtk/gtk_backend.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "runtime/gtk/asset_scheme.hpp"
#include "runtime/gtk/bridge_transport.hpp"
#include "runtime/gtk/gtk_downloads.hpp"
#include "runtime/gtk/gtk_window.hpp"
#include "runtime/gtk/languages_script.hpp"
#include "runtime/gtk/native_ui.hpp"
#include "runtime/linux/languages.hpp"
#include "runtime/os/paths.hpp"
#include "runtime/os/private_files.hpp"

namespace qel::runtime::gtk {
namespace {

// A folder only this user may enter; the engine keeps cookies and storage there.
std::string private_dir(const std::filesystem::path& path) {
  (void)ensure_private_folder(path);
  return path.string();
}

class GtkBackend final : public Backend {
 public:
  ~GtkBackend() override {
    if (context_ != nullptr) {
      g_object_unref(context_);
    }
  }

  Result<> initialize(const Config& config, BackendHost& host) override {
    host_ = &host;
    engine_ = config.engine;
    asset_scheme_ = config.origins.asset_scheme;
    wiring_.host = &host;
    // Finds the live window whose web view is `view` by scanning the list. Expired entries are
    // skipped, and null is returned when no window matches.
    wiring_.window_for_view = [this](WebKitWebView* view) -> std::shared_ptr<GtkWebWindow> {
      for (const auto& weak : windows_) {
        if (auto window = weak.lock(); window != nullptr && window->webview() == view) {
          return window;
        }
      }
      return nullptr;
    };
    // The thread initialize runs on is recorded as the main thread and passed to each window.
    main_thread_ = std::this_thread::get_id();
    g_set_prgname(config.identifier.c_str());
    g_set_application_name(config.product_name.c_str());
    if (gtk_init_check(nullptr, nullptr) == FALSE) {
      return fail("failed to initialize GTK: cannot open the display");
    }
    languages_ = linux_session::preferred_languages();
    context_ = make_context(config, languages_);
    // The extension folder has to be set before the context loads anything, so this follows the
    // context's creation directly and comes before any window exists.
    bridge_extension_ = load_bridge_extension(context_);
    downloads_.host = &host;
    downloads_.window_for_view = wiring_.window_for_view;
    connect_downloads(context_, downloads_);
    register_asset_scheme(context_, config.origins.asset_scheme.c_str(), host);
    // https pages may reach the asset origin; it is never treated as local files.
    webkit_security_manager_register_uri_scheme_as_secure(
        webkit_web_context_get_security_manager(context_), config.origins.asset_scheme.c_str());
    if (!config.origins.test_trust_cert_pem.empty()) {
      // When a certificate is configured, the context accepts it for the hosted host only. A PEM
      // that does not parse is skipped.
      trust_test_certificate(config.origins.test_trust_cert_pem, config.origins.hosted_host);
    }
    return {};
  }

  Result<std::shared_ptr<Window>> create_window(const WindowSpec& spec) override {
    auto window =
        std::make_shared<GtkWebWindow>(spec.config.label, *host_, main_thread_, asset_scheme_);
    // Each window gets a fresh content manager. Without the extension, it carries the script that
    // makes every call fail at once.
    WebKitUserContentManager* content = make_bridge_content_manager(bridge_extension_);
    add_languages_script(content, languages_);
    auto built = window->build(spec, context_, engine_, content);
    // This function's reference is released after build, whether build succeeded or failed.
    g_object_unref(content);
    if (!built) {
      return fail(built.error());
    }
    connect_bridge(window->webview(), wiring_);
    // Expired entries are pruned each time a window is created, so the list holds the live windows
    // plus those closed since the last creation.
    std::erase_if(windows_, [](const auto& w) { return w.expired(); });
    windows_.push_back(window);
    return window;
  }

  NativeUi* native_ui() override { return &native_ui_; }

  void run(std::function<void()> on_ready) override {
    // on_ready runs once when the main loop is idle, at G_PRIORITY_HIGH_IDLE. That ranks below the
    // G_PRIORITY_DEFAULT used by post, so tasks that are ready at the same time run first. The
    // destroy notify frees the boxed function.
    auto* ready = new std::function<void()>(std::move(on_ready));
    g_idle_add_full(
        G_PRIORITY_HIGH_IDLE,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        ready, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    // An exit that comes before run keeps run from entering the main loop at all.
    if (!exit_requested_) {
      gtk_main();
    }
  }

  void exit() override {
    exit_requested_ = true;
    // Outside a running main loop there is nothing to quit, so exit then only records the request.
    if (gtk_main_level() > 0) {
      gtk_main_quit();
    }
  }

  void post(std::function<void()> task) override {
    auto* boxed = new std::function<void()>(std::move(task));
    // g_idle_add_full attaches to the default main context that gtk_main runs, so the task runs
    // once on the main loop's thread; the destroy notify then frees it.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }

 private:
  static WebKitWebContext* make_context(const Config& config,
                                        const std::vector<std::string>& languages) {
    // Per-user engine data that survives launches and updates: storage beside the
    // application's other local data, the disposable cache in the user's cache folder.
    auto data = paths::local_data_dir(config.identifier);
    auto cache = paths::cache_dir(config.identifier);
    WebKitWebContext* context = nullptr;
    // When either folder cannot be found, the context falls back to the engine's default storage,
    // with no cookie file set.
    if (data && cache) {
      const std::string data_dir = private_dir(*data / "webview");
      const std::string cache_dir = private_dir(*cache / "webview");
      WebKitWebsiteDataManager* manager =
          webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                          "base-cache-directory", cache_dir.c_str(), nullptr);
      context = webkit_web_context_new_with_website_data_manager(manager);
      g_object_unref(manager);
      // Cookies persist in an SQLite file inside the private data folder.
      const std::string cookies = data_dir + "/cookies.sqlite";
      webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(context),
                                                   cookies.c_str(),
                                                   WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    } else {
      context = webkit_web_context_new();
    }
    // The engine would take only the locale's language: it gets all of the user's languages
    // (for the requests' Accept-Language and navigator.language).
    if (!languages.empty()) {
      // Example: languages {"de-DE", "en"} become the null-terminated array {"de-DE", "en",
      // nullptr}. The strings stay owned by `languages`, which must outlive the call.
      std::vector<const char*> list;
      list.reserve(languages.size() + 1);
      for (const auto& tag : languages) {
        list.push_back(tag.c_str());
      }
      list.push_back(nullptr);
      webkit_web_context_set_preferred_languages(context, list.data());
    }
    return context;
  }

  void trust_test_certificate(const std::string& pem, const std::string& host) {
    GError* error = nullptr;
    GTlsCertificate* certificate =
        g_tls_certificate_new_from_pem(pem.c_str(), static_cast<gssize>(pem.size()), &error);
    if (certificate == nullptr) {
      g_clear_error(&error);
      return;
    }
    webkit_web_context_allow_tls_certificate_for_host(context_, certificate, host.c_str());
    g_object_unref(certificate);
  }

  BackendHost* host_ = nullptr;
  EngineConfig engine_;
  std::string asset_scheme_;
  BridgeWiring wiring_;
  DownloadWiring downloads_;
  // Weak pointers, so the backend does not keep closed windows alive.
  std::vector<std::weak_ptr<GtkWebWindow>> windows_;
  std::thread::id main_thread_;
  WebKitWebContext* context_ = nullptr;
  // Whether the extension library was found; without it, every bridge call fails immediately.
  bool bridge_extension_ = false;
  std::vector<std::string> languages_;  // the user's, most preferred first
  bool exit_requested_ = false;
  GtkNativeUi native_ui_;
};

}  // namespace

std::unique_ptr<Backend> make_backend() {
  return std::make_unique<GtkBackend>();
}

}  // namespace qel::runtime::gtk
