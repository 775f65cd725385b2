/*
 * Routes each invocation from a page. It checks the caller's origin, window and operation with
 * AccessControl, binds the reply to the calling document through the channels, and then answers
 * from a table of built-in operations or passes the call to an application command, either at once
 * or on an async executor. The built-in table is filled in the constructor and then extended by
 * the image, menu and tray registrations. These share one NativeContext whose per-window resources
 * are released when a document ends. Built-ins run with the Host locked from a weak pointer, so
 * they fail with a fixed message once the application is gone.
 */
#include "runtime/bridge/bridge.hpp"

#include <filesystem>
#include <iterator>
#include <utility>

#include "runtime/bridge/argument_reader.hpp"
#include "runtime/bridge/native_ops.hpp"
#include "runtime/os/opener.hpp"
#include "runtime/os/paths.hpp"

namespace qel::runtime::bridge {
namespace {

using nlohmann::json;

// The answer to any built-in called after the Host has been destroyed.
constexpr std::string_view kEnded = "the application has ended";

json size_json(LogicalSize s) {
  return {{"width", s.width}, {"height", s.height}};
}

// An absent monitor becomes JSON null, so the page sees null rather than an error.
json monitor_json(const std::optional<Monitor>& m) {
  if (!m) {
    return nullptr;
  }
  return {{"position", {{"x", m->position.x}, {"y", m->position.y}}},
          {"size", {{"width", m->size.width}, {"height", m->size.height}}},
          {"scaleFactor", m->scale_factor}};
}

// A successful action answers JSON null; a failure keeps its error text.
Result<json> done(Result<> outcome) {
  if (!outcome) {
    return fail(outcome.error());
  }
  return json(nullptr);
}

// Window queries answered from the window's state.
BuiltIn query(std::function<json(const WindowState&)> field) {
  // The window's state is read on every call, so the answer reflects the window at that moment. A
  // failure to read the state is passed on in place of the field.
  return [field = std::move(field)](Host&, const Call& call) -> Result<json> {
    auto state = call.window->state();
    if (!state) {
      return fail(state.error());
    }
    return field(*state);
  };
}

BuiltIn action(std::function<Result<>(Window&, const Call&)> act) {
  return [act = std::move(act)](Host&, const Call& call) { return done(act(*call.window, call)); };
}

// Operations a page may be granted that the shell does not have, and names the application
// declares but does not serve.
std::string unserved(std::string_view operation) {
  // A name containing a colon is reported as an unknown operation, for example "unknown operation
  // `x:y`". Any other name is reported as an unrecognised command.
  if (operation.find(':') != std::string_view::npos) {
    return "unknown operation `" + std::string(operation) + "`";
  }
  return "unrecognised command `" + std::string(operation) + "`";
}

// The `paths` argument joined in order: a list of texts.
Result<std::filesystem::path> joined_paths(const Call& call) {
  // A missing `paths` counts as an empty list, which gives an empty path.
  const auto parts = call.args.value("paths", json::array());
  if (!parts.is_array()) {
    return fail("invalid args `paths` for command `" + call.operation + "`: expected strings");
  }
  std::filesystem::path joined;
  for (const auto& part : parts) {
    if (!part.is_string()) {
      return fail("invalid args `paths` for command `" + call.operation + "`: expected strings");
    }
    // With `/=`, an absolute part replaces whatever came before, so ["a", "/b", "c"] gives "/b/c"
    // on POSIX.
    joined /= part.get<std::string>();
  }
  return joined;
}

}  // namespace

// Produces the same messages as argument_reader's missing-key and wrong-type errors. The presence
// check comes first because the const arguments must not be indexed with an absent key.
Result<std::string> string_argument(const Call& call, std::string_view key) {
  const std::string name(key);
  if (!call.args.is_object() || !call.args.contains(name)) {
    return fail("invalid args `" + name + "` for command `" + call.operation + "`: command " +
                call.operation + " missing required key " + name);
  }
  const auto& value = call.args[name];
  if (!value.is_string()) {
    return fail("invalid args `" + name + "` for command `" + call.operation +
                "`: invalid type: " + std::string(value.type_name()) + ", expected a string");
  }
  return value.get<std::string>();
}

Bridge::Bridge(AccessControl access, CommandTable commands, std::weak_ptr<Host> host,
               async::Executor* runtime)
    : access_(std::move(access)),
      built_ins_(built_ins()),
      host_(std::move(host)),
      runtime_(runtime),
      native_(std::make_shared<NativeContext>(NativeContext{
          std::make_shared<Resources>(), host_, ImageLimits{}, channels_.shared_documents()})) {
  // The registrations add entries to the table built just above, and they need `native_` to be set
  // already.
  add_image_operations(built_ins_, native_);
  add_menu_operations(built_ins_, native_);
  add_tray_operations(built_ins_, native_);
  // What a document made goes with it (a tray icon leaves the notification area then).
  channels_.documents().on_end([resources = native_->resources](std::string_view window) {
    // Resources are kept per window label and released when that window's document ends. The
    // callback captures the resources pointer, not the Bridge.
    resources->release_window(window);
  });
  while (!commands.empty()) {
    // Each node is moved out of the table and its command is held as a shared const pointer, so
    // that `run_task` can keep a command alive while an executor runs it.
    auto entry = commands.extract(commands.begin());
    commands_.emplace(std::move(entry.key()),
                      std::make_shared<const Command>(std::move(entry.mapped())));
  }
}

void Bridge::invoke(Call call, Reply wire) {
  // `parse_origin` gives nothing for "null" or non-origin text, so such a call is refused, for
  // example `app:version not allowed on window "main" for null`.
  const auto origin = parse_origin(call.origin);
  const std::string label = call.window != nullptr ? call.window->label() : std::string();
  // The null-window check also protects the built-ins and window queries below, which dereference
  // `call.window` without checking it.
  if (!origin || call.window == nullptr || !access_.admits(label, *origin, call.operation)) {
    wire(fail(call.operation + " not allowed on window \"" + label + "\" for " +
              (call.origin.empty() ? std::string("null") : call.origin)));
    return;
  }
  // The current document is recorded before tracking so that the reply is bound to this document.
  call.document = channels_.documents().current(label);
  // The answer reaches the calling document only, while it is current.
  Reply reply = channels_.track(call, std::move(wire));
  // Built-ins are looked up first, so they take precedence over an application command of the same
  // name.
  if (const auto built_in = built_ins_.find(call.operation); built_in != built_ins_.end()) {
    // The Host is locked for each call and stays alive for the duration of the built-in.
    const auto host = host_.lock();
    reply(host != nullptr ? built_in->second(*host, call) : fail(std::string(kEnded)));
    return;
  }
  const auto command = commands_.find(call.operation);
  if (command == commands_.end()) {
    reply(fail(unserved(call.operation)));
    return;
  }
  if (command->second->kind == Command::Kind::kSync) {
    // Synchronous commands run on the invoking thread and answer through the tracked reply
    // directly.
    command->second->run(std::move(call), std::move(reply));
    return;
  }
  run_task(command->second, std::move(call), std::move(reply));
}

void Bridge::run_task(const std::shared_ptr<const Command>& command, Call call, Reply reply) {
  // A command's own executor takes precedence over the Bridge's default one.
  async::Executor* runtime = command->runtime != nullptr ? command->runtime : runtime_;
  if (runtime == nullptr) {
    reply(fail("the async runtime is not available"));
    return;
  }
  // The answer goes back through the application's main thread, whichever thread gives it;
  // an application that has ended takes no more answers.
  Reply on_main_thread = [host = host_, reply = std::move(reply)](Result<json> answer) mutable {
    // If the application is gone when the answer arrives, the answer is dropped and the tracked
    // reply is never called.
    if (const auto alive = host.lock()) {
      alive->post([reply = std::move(reply), answer = std::move(answer)]() mutable {
        reply(std::move(answer));
      });
    }
  };
  // The lambda holds the command's shared pointer, which keeps the command alive until it has run.
  runtime->post([command, call = std::move(call), reply = std::move(on_main_thread)]() mutable {
    command->run(std::move(call), std::move(reply));
  });
}

std::map<std::string, BuiltIn, std::less<>> Bridge::built_ins() {
  std::map<std::string, BuiltIn, std::less<>> ops;

  // Application information.
  ops["app:version"] = [](Host& app, const Call&) -> Result<json> { return app.config().version; };
  ops["app:name"] = [](Host& app, const Call&) -> Result<json> {
    return app.config().product_name;
  };
  ops["app:identifier"] = [](Host& app, const Call&) -> Result<json> {
    return app.config().identifier;
  };
  ops["app:framework-version"] = [](Host&, const Call&) -> Result<json> { return "qel-runtime 1"; };
  ops["app:bundle-type"] = [](Host&, const Call&) -> Result<json> { return nullptr; };
  ops["app:multiple-windows"] = [](Host&, const Call&) -> Result<json> { return true; };

  // Events: a page listens by name; the shell delivers only to pages that listen.
  const BuiltIn listen = [this](Host&, const Call& call) -> Result<json> {
    auto event = string_argument(call, "event");
    if (!event) {
      return fail(event.error());
    }
    channels_.listen(call, std::move(*event));
    return json(nullptr);
  };
  const BuiltIn unlisten = [this](Host&, const Call& call) -> Result<json> {
    auto event = string_argument(call, "event");
    if (!event) {
      return fail(event.error());
    }
    channels_.unlisten(call, *event);
    return json(nullptr);
  };
  // The chained assignment makes both names run the same function.
  ops["event:listen"] = ops["app:listen"] = listen;
  ops["event:unlisten"] = ops["app:unlisten"] = unlisten;
  ops["event:emit"] = [](Host& app, const Call& call) -> Result<json> {
    auto event = string_argument(call, "event");
    if (!event) {
      return fail(event.error());
    }
    // A missing payload is sent as null. The replace handler substitutes invalid UTF-8 in strings
    // instead of throwing during the dump.
    app.emit(*event, call.args.value("payload", json(nullptr))
                         .dump(-1, ' ', false, json::error_handler_t::replace));
    return json(nullptr);
  };
  ops["event:emit-to"] = [](Host& app, const Call& call) -> Result<json> {
    auto event = string_argument(call, "event");
    auto target = string_argument(call, "target");
    if (!event || !target) {
      // When both arguments are missing, the error for `event` is the one reported.
      return fail(!event ? event.error() : target.error());
    }
    app.emit_to(*target, *event,
                call.args.value("payload", json(nullptr))
                    .dump(-1, ' ', false, json::error_handler_t::replace));
    return json(nullptr);
  };

  // Window queries.
  ops["window:windows"] = [](Host& app, const Call&) -> Result<json> {
    return app.window_labels();
  };
  ops["window:scale-factor"] = query([](const WindowState& s) { return json(s.scale_factor); });
  ops["window:inner-size"] = query([](const WindowState& s) { return size_json(s.inner_size); });
  ops["window:outer-size"] = ops["window:inner-size"];
  ops["window:inner-position"] = query([](const WindowState& s) {
    return s.position ? json{{"x", s.position->x}, {"y", s.position->y}} : json(nullptr);
  });
  ops["window:outer-position"] = ops["window:inner-position"];
  ops["window:is-fullscreen"] = query([](const WindowState& s) { return json(s.fullscreen); });
  ops["window:is-minimized"] = query([](const WindowState& s) { return json(s.minimized); });
  ops["window:is-maximized"] = query([](const WindowState& s) { return json(s.maximized); });
  ops["window:is-focused"] = query([](const WindowState& s) { return json(s.focused); });
  ops["window:is-decorated"] = query([](const WindowState& s) { return json(s.decorated); });
  ops["window:is-resizable"] = query([](const WindowState& s) { return json(s.resizable); });
  ops["window:is-maximizable"] = ops["window:is-resizable"];
  ops["window:is-minimizable"] = query([](const WindowState&) { return json(true); });
  ops["window:is-closable"] = query([](const WindowState&) { return json(true); });
  ops["window:is-visible"] = query([](const WindowState& s) { return json(s.visible); });
  ops["window:is-enabled"] = query([](const WindowState&) { return json(true); });
  ops["window:is-always-on-top"] = query([](const WindowState&) { return json(false); });
  ops["window:title"] = query([](const WindowState& s) { return json(s.title); });
  ops["window:theme"] = [](Host&, const Call&) -> Result<json> { return nullptr; };
  ops["window:current-monitor"] = [](Host&, const Call& call) -> Result<json> {
    auto m = call.window->current_monitor();
    return m ? Result<json>(monitor_json(*m)) : fail(m.error());
  };
  ops["window:primary-monitor"] = [](Host&, const Call& call) -> Result<json> {
    auto m = call.window->primary_monitor();
    return m ? Result<json>(monitor_json(*m)) : fail(m.error());
  };
  ops["window:available-monitors"] = [](Host&, const Call& call) -> Result<json> {
    auto m = call.window->current_monitor();
    if (!m) {
      return fail(m.error());
    }
    // The answer is a list of zero or one monitors, depending on whether a current monitor is
    // known.
    return *m ? json::array({monitor_json(*m)}) : json::array();
  };
  ops["window:monitor-from-point"] = ops["window:current-monitor"];
  ops["window:cursor-position"] = [](Host&, const Call& call) -> Result<json> {
    auto at = call.window->cursor_position();
    return at ? Result<json>(json{{"x", at->x}, {"y", at->y}}) : fail(at.error());
  };
  ops["window:activity-name"] = [](Host&, const Call&) -> Result<json> { return nullptr; };
  ops["window:scene-identifier"] = ops["window:activity-name"];

  // Window actions.
  ops["window:close"] = action([](Window& w, const Call&) { return w.close(); });
  ops["window:minimize"] = action([](Window& w, const Call&) { return w.minimize(); });
  ops["window:toggle-maximize"] =
      action([](Window& w, const Call&) { return w.toggle_maximize(); });
  ops["window:internal-toggle-maximize"] = ops["window:toggle-maximize"];
  ops["window:set-fullscreen"] = [](Host&, const Call& call) -> Result<json> {
    // A missing value reads as null and so fails the boolean test the same way a wrong type does.
    const auto value = call.args.value("value", json(nullptr));
    if (!value.is_boolean()) {
      return fail("invalid args `value` for command `window:set-fullscreen`: expected a boolean");
    }
    return done(call.window->set_fullscreen(value.get<bool>()));
  };
  ops["window:start-dragging"] = action([](Window& w, const Call&) { return w.start_dragging(); });
  ops["window:start-resize-dragging"] = [](Host&, const Call& call) -> Result<json> {
    // Matching is case-sensitive, so "north" is rejected with the list of accepted names.
    static const std::map<std::string, ResizeDirection, std::less<>> kDirections{
        {"North", ResizeDirection::kNorth},         {"South", ResizeDirection::kSouth},
        {"East", ResizeDirection::kEast},           {"West", ResizeDirection::kWest},
        {"NorthEast", ResizeDirection::kNorthEast}, {"NorthWest", ResizeDirection::kNorthWest},
        {"SouthEast", ResizeDirection::kSouthEast}, {"SouthWest", ResizeDirection::kSouthWest}};
    auto direction = string_argument(call, "value");
    if (!direction) {
      return fail(direction.error());
    }
    const auto found = kDirections.find(*direction);
    if (found == kDirections.end()) {
      return fail(argument_error(call, "value",
                                 "expected one of North, South, East, West, NorthEast, "
                                 "NorthWest, SouthEast, SouthWest"));
    }
    return done(call.window->start_resize_dragging(found->second));
  };

  // Webview.
  ops["webview:webviews"] = ops["window:windows"];
  ops["webview:webview-position"] = [](Host&, const Call&) -> Result<json> {
    return json{{"x", 0}, {"y", 0}};
  };
  ops["webview:webview-size"] = ops["window:inner-size"];
  ops["webview:print"] = action([](Window& w, const Call&) { return w.print(); });
  ops["webview:toggle-devtools"] = [](Host&, const Call&) -> Result<json> {
    return fail("developer tools are not available in this build");
  };

  // Paths.
  ops["path:join"] = [](Host&, const Call& call) -> Result<json> {
    auto joined = joined_paths(call);
    // Normalising is purely lexical; for example "a/./b/../c" becomes "a/c".
    return joined ? Result<json>(joined->lexically_normal().string()) : fail(joined.error());
  };
  // As a shell's `path.resolve`: a later absolute part starts over, and a path that is still
  // relative is taken from the current directory; the result is normalised without asking the
  // file system.
  ops["path:resolve"] = [](Host&, const Call& call) -> Result<json> {
    auto joined = joined_paths(call);
    if (!joined) {
      return fail(joined.error());
    }
    std::error_code error;
    // An empty join resolves to the current directory. `absolute` prefixes a relative path with
    // the current directory and leaves an absolute one as it is.
    const auto absolute = joined->empty() ? std::filesystem::current_path(error)
                                          : std::filesystem::absolute(*joined, error);
    if (error) {
      return fail("the path cannot be resolved: " + error.message());
    }
    auto resolved = absolute.lexically_normal();
    // Normalising "/home/user/" keeps the trailing separator and leaves an empty file name. The
    // root path, such as "/", is kept as it is.
    if (!resolved.has_filename() && resolved != resolved.root_path()) {
      resolved = resolved.parent_path();  // "/home/user/" -> "/home/user"
    }
    return resolved.string();
  };
  ops["path:normalize"] = [](Host&, const Call& call) -> Result<json> {
    auto p = string_argument(call, "path");
    return p ? Result<json>(std::filesystem::path(*p).lexically_normal().string())
             : fail(p.error());
  };
  ops["path:dirname"] = [](Host&, const Call& call) -> Result<json> {
    auto p = string_argument(call, "path");
    // For example, "/a/b" gives "/a" and "b" gives an empty string.
    return p ? Result<json>(std::filesystem::path(*p).parent_path().string()) : fail(p.error());
  };
  ops["path:basename"] = [](Host&, const Call& call) -> Result<json> {
    auto p = string_argument(call, "path");
    return p ? Result<json>(std::filesystem::path(*p).filename().string()) : fail(p.error());
  };
  ops["path:extname"] = [](Host&, const Call& call) -> Result<json> {
    auto p = string_argument(call, "path");
    if (!p) {
      return fail(p.error());
    }
    const auto ext = std::filesystem::path(*p).extension().string();
    // The extension includes its dot, so "archive.tar.gz" gives "gz". A name with no extension
    // gives an empty string, and so does ".bashrc", whose leading dot is not treated as an
    // extension.
    return ext.empty() ? ext : ext.substr(1);
  };
  ops["path:is-absolute"] = [](Host&, const Call& call) -> Result<json> {
    auto p = string_argument(call, "path");
    return p ? Result<json>(std::filesystem::path(*p).is_absolute()) : fail(p.error());
  };
  ops["path:resolve-directory"] = [](Host& app, const Call& call) -> Result<json> {
    auto which = string_argument(call, "directory");
    if (!which) {
      return fail(which.error());
    }
    const auto& id = app.config().identifier;
    // The result starts out as the failure, so any directory name not listed below returns that
    // error.
    Result<std::filesystem::path> dir = fail("unknown directory `" + *which + "`");
    if (*which == "appData") {
      dir = paths::roaming_data_dir(id);
    } else if (*which == "appLocalData") {
      dir = paths::local_data_dir(id);
    } else if (*which == "appCache") {
      dir = paths::cache_dir(id);
    }
    return dir ? Result<json>(dir->string()) : fail(dir.error());
  };

  // The opener hands on web, mail and telephone addresses only: a page must not be able to
  // start local files or programs through the system's handlers.
  ops["opener:open-url"] = [](Host& app, const Call& call) -> Result<json> {
    auto text = string_argument(call, "url");
    if (!text) {
      return fail(text.error());
    }
    const auto url = url::parse(*text);
    if (!url || !(url->scheme() == "https" || url->scheme() == "http" ||
                  url->scheme() == "mailto" || url->scheme() == "tel")) {
      return fail("only http, https, mailto and tel addresses can be opened");
    }
    auto* opener = app.opener();
    // The Host may have no opener, in which case the call fails instead of opening anything.
    if (opener == nullptr) {
      return fail("the opener is not available");
    }
    return done(opener->open_url(url->href()));
  };
  return ops;
}

}  // namespace qel::runtime::bridge
