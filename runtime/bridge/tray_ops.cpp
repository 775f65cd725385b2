// tray:*: icons in the notification area, each with an optional menu. A click on the icon is
// reported to the page that made it as the event "qel://tray"; a menu choice as
// "qel://menu-item", like any menu's.
#include <limits>
#include <set>

#include "runtime/bridge/argument_reader.hpp"
#include "runtime/bridge/native_ops.hpp"

namespace qel::runtime::bridge {
namespace {

using nlohmann::json;

// The window label is the owner key under which Resources files this window's trays and menus.
std::string label_of(const Call& call) {
  return call.window->label();
}

std::string kind_text(TrayEvent::Kind kind) {
  // Every kind other than a double click is reported as "Click".
  return kind == TrayEvent::Kind::kDoubleClick ? "DoubleClick" : "Click";
}

// Runs later, from the native icon's callback, with only a weak context and the window label and
// rid captured when the icon was made.
void tray_event(const std::weak_ptr<NativeContext>& weak, const std::string& window, Rid rid,
                const TrayEvent& event) {
  if (event.kind == TrayEvent::Kind::kMenuItem) {
    // A choice from the icon's menu is reported the same way as one from any other menu.
    menu_item_chosen(weak, window, event.menu_rid);
    return;
  }
  // The context or the host may be gone by now; then the event is dropped.
  const auto context = weak.lock();
  const auto host = context != nullptr ? context->host.lock() : nullptr;
  if (host == nullptr) {
    return;
  }
  // If the tray has been closed or the window's resources released since, the lookup fails and
  // nothing is sent.
  auto tray = context->resources->find_as<TrayNode>(window, rid, "a tray icon");
  if (!tray) {
    return;
  }
  const json payload{{"rid", rid},
                     {"id", (*tray)->settings.id},
                     {"type", kind_text(event.kind)},
                     {"button", event.button},
                     {"position", {{"x", event.position.x}, {"y", event.position.y}}}};
  tell_maker(*context, *host, window, kTrayEvent, payload);
}

// Reads "rid" and looks it up among the calling window's resources, so another window's tray reads
// as not existing.
Result<TrayNode*> tray_argument(NativeContext& context, const Call& call) {
  auto rid = rid_argument(call, "rid");
  if (!rid) {
    return fail(rid.error());
  }
  return context.resources->find_as<TrayNode>(label_of(call), *rid, "a tray icon");
}

// A menu argument: one of the document's menus, or null for none.
Result<Rid> menu_argument(NativeContext& context, const Call& call, std::string_view key,
                          const json* value) {
  // A null or absent value means no menu, stored as rid 0.
  if (value == nullptr) {
    return Rid{0};
  }
  // Bounded by Rid's maximum, so the casts below cannot truncate.
  auto rid = as_count(call, key, *value, std::numeric_limits<Rid>::max());
  if (!rid) {
    return fail(rid.error());
  }
  auto menu =
      context.resources->find_as<MenuNode>(label_of(call), static_cast<Rid>(*rid), "a menu");
  if (!menu) {
    return fail(menu.error());
  }
  // Only menu and submenu nodes may be attached; items, checks, icons and separators are refused.
  if ((*menu)->kind != MenuNode::Kind::kMenu && (*menu)->kind != MenuNode::Kind::kSubmenu) {
    return fail("the resource " + std::to_string(*rid) + " is not a menu");
  }
  return static_cast<Rid>(*rid);
}

// The options of tray:new, or the one changed by a setter, applied to the settings.
// `name` is the argument's key, for the argument errors.
Result<> apply(NativeContext& context, const Call& call, const std::string& key,
               const std::string& name, const json* value, TrayNode& node) {
  // Writes into `node`; the setters pass a copy, so a rejected argument leaves the live tray
  // unchanged.
  auto& s = node.settings;
  if (key == "icon") {
    // Null clears the icon.
    if (value == nullptr) {
      s.icon = nullptr;
      return {};
    }
    auto icon = image_argument(context, call, name, *value);
    if (!icon) {
      return fail(icon.error());
    }
    s.icon = *icon;
    return {};
  }
  if (key == "menu") {
    auto menu = menu_argument(context, call, name, value);
    if (!menu) {
      return fail(menu.error());
    }
    node.menu = *menu;
    return {};
  }
  if (key == "tooltip" || key == "title" || key == "tempDirPath" || key == "id") {
    std::string text;
    // The value must be a string; null leaves the text empty, clearing it.
    if (value != nullptr) {
      auto read = as_string(call, name, *value);
      if (!read) {
        return fail(read.error());
      }
      text = std::move(*read);
    }
    if (key == "tooltip") {
      s.tooltip = std::move(text);
    } else if (key == "title") {
      s.title = std::move(text);
    } else if (key == "id") {
      s.id = std::move(text);
    }
    // The icon's picture travels to the desktop as pixels: no temporary files are written,
    // so the folder for them is accepted and not used.
    return {};
  }
  // Flags: visible, showMenuOnLeftClick, and iconAsTemplate (a picture drawn as a mask on
  // desktops that tint icons; the desktops here show it as it is).
  if (value == nullptr) {
    // Unlike the other settings, a flag cannot be cleared with null.
    return fail(argument_error(call, name, "expected a boolean"));
  }
  auto flag = as_bool(call, name, *value);
  if (!flag) {
    return fail(flag.error());
  }
  // iconAsTemplate matches neither branch: its value is checked to be a boolean and then not
  // stored.
  if (key == "visible") {
    s.visible = *flag;
  } else if (key == "showMenuOnLeftClick") {
    s.show_menu_on_left_click = *flag;
  }
  return {};
}

Result<> show(NativeContext& context, std::string_view window, TrayNode& node) {
  // The menu is snapshotted afresh on every show, so the icon gets the menu's entries as they now
  // are, without items closed since.
  node.settings.menu =
      node.menu != 0 ? std::optional<MenuModel>(context.resources->snapshot(window, node.menu))
                     : std::nullopt;
  // With no native icon yet there is nothing to update, which counts as success.
  return node.icon != nullptr ? node.icon->update(node.settings) : Result<>{};
}

Rid find_tray(NativeContext& context, std::string_view window, std::string_view id) {
  // Goes through the window's resources in creation order; non-tray resources fail find_as and are
  // skipped, and the first tray with a matching id wins.
  for (const Rid rid : context.resources->owned_by(window)) {
    auto tray = context.resources->find_as<TrayNode>(window, rid, "a tray icon");
    if (tray && (*tray)->settings.id == id) {
      return rid;
    }
  }
  // 0 is never issued as a rid, so it means not found.
  return 0;
}

}  // namespace

void add_tray_operations(BuiltIns& ops, const std::shared_ptr<NativeContext>& context) {
  ops["tray:new"] = [context](Host& host, const Call& call) -> Result<json> {
    const json* options = optional(call, "options");
    if (options != nullptr && !options->is_object()) {
      return fail(argument_error(call, "options", "expected an object"));
    }
    TrayNode node;
    if (options != nullptr) {
      // Options are applied in the object's key order, and the first one rejected stops the call
      // before anything is created.
      for (const auto& [key, value] : options->items()) {
        static const std::set<std::string, std::less<>> kKnown{
            "id",         "icon",    "tooltip",        "title",
            "menu",       "visible", "iconAsTemplate", "showMenuOnLeftClick",
            "tempDirPath"};
        if (!kKnown.contains(key)) {
          continue;  // as with every operation, keys it does not know are left alone
        }
        if (auto ok = apply(*context, call, key, "options." + key,
                            value.is_null() ? nullptr : &value, node);
            !ok) {
          return fail(ok.error());
        }
      }
    }
    const std::string window = label_of(call);
    // Checked before anything is added, so a duplicate id creates nothing.
    if (!node.settings.id.empty() && find_tray(*context, window, node.settings.id) != 0) {
      return fail("a tray icon with the id `" + node.settings.id + "` already exists");
    }
    NativeUi* ui = host.native_ui();
    if (ui == nullptr) {
      return fail("tray icons are not available on this platform");
    }
    // An empty placeholder takes the rid and applies the count limit before the native icon
    // exists; the finished node replaces it below.
    auto rid = context->resources->add(window, TrayNode{});
    if (!rid) {
      return fail(rid.error());
    }
    if (node.settings.id.empty()) {
      // With no id given and rid 7, the tray's id becomes "7".
      node.settings.id = std::to_string(*rid);
    }
    node.settings.menu =
        node.menu != 0 ? std::optional<MenuModel>(context->resources->snapshot(window, node.menu))
                       : std::nullopt;
    std::weak_ptr<NativeContext> weak = context;
    // The callback holds the context only weakly, so the icon does not keep it alive and its
    // events are dropped once the context is gone.
    auto icon = ui->create_tray(node.settings, [weak, window, rid = *rid](const TrayEvent& event) {
      tray_event(weak, window, rid, event);
    });
    if (!icon) {
      (void)context->resources->close(window, *rid);
      return fail(icon.error());
    }
    node.icon = std::move(*icon);
    // Built before the move below, since afterwards `node` is moved from.
    const json answer{{"rid", *rid}, {"id", node.settings.id}};
    auto slot = context->resources->find_as<TrayNode>(window, *rid, "a tray icon");
    **slot = std::move(node);
    return answer;
  };
  ops["tray:get-by-id"] = [context](Host&, const Call& call) -> Result<json> {
    auto id = string_argument(call, "id");
    if (!id) {
      return fail(id.error());
    }
    const Rid rid = find_tray(*context, label_of(call), *id);
    // null when no tray of the window has that id.
    return rid != 0 ? json(rid) : json(nullptr);
  };
  ops["tray:remove-by-id"] = [context](Host&, const Call& call) -> Result<json> {
    auto id = string_argument(call, "id");
    if (!id) {
      return fail(id.error());
    }
    const Rid rid = find_tray(*context, label_of(call), *id);
    if (rid == 0) {
      return json(false);
    }
    (void)context->resources->close(label_of(call), rid);
    return json(true);
  };

  // One setter per setting: (operation, argument key, setting).
  const std::vector<std::pair<std::string, std::string>> setters{
      {"tray:set-icon", "icon"},          {"tray:set-icon-as-template", "asTemplate"},
      {"tray:set-menu", "menu"},          {"tray:set-tooltip", "tooltip"},
      {"tray:set-title", "title"},        {"tray:set-visible", "visible"},
      {"tray:set-temp-dir-path", "path"}, {"tray:set-show-menu-on-left-click", "onLeft"},
  };
  for (const auto& [operation, key] : setters) {
    // Maps a setter's argument key to the setting name apply knows; tray:set-temp-dir-path, for
    // example, reads "path" and applies it as "tempDirPath".
    const std::string setting = key == "path"         ? "tempDirPath"
                                : key == "onLeft"     ? "showMenuOnLeftClick"
                                : key == "asTemplate" ? "iconAsTemplate"
                                                      : key;
    ops[operation] = [context, key, setting](Host&, const Call& call) -> Result<json> {
      auto tray = tray_argument(*context, call);
      if (!tray) {
        return fail(tray.error());
      }
      // Every setter takes its key; null clears the icon, menu or a text.
      if (auto present = required(call, key); !present) {
        return fail(present.error());
      }
      // The change is built on a copy without the native icon, which stays in the live node, so a
      // rejected value leaves the tray untouched.
      TrayNode changed{(*tray)->settings, (*tray)->menu, nullptr};
      if (auto ok = apply(*context, call, setting, key, optional(call, key), changed); !ok) {
        return fail(ok.error());
      }
      (*tray)->settings = std::move(changed.settings);
      (*tray)->menu = changed.menu;
      // The new settings are already stored here, so a failed native update is reported while the
      // tray keeps them.
      auto shown = show(*context, label_of(call), **tray);
      return shown ? Result<json>(json(nullptr)) : fail(shown.error());
    };
  }
  ops["tray:set-icon-with-as-template"] = [context](Host&, const Call& call) -> Result<json> {
    auto tray = tray_argument(*context, call);
    if (!tray) {
      return fail(tray.error());
    }
    // asTemplate must be present and a boolean, but its value is not used further.
    if (auto flag = bool_argument(call, "asTemplate"); !flag) {
      return fail(flag.error());
    }
    TrayNode changed{(*tray)->settings, (*tray)->menu, nullptr};
    // The icon here is optional: absent or null clears it.
    if (auto ok = apply(*context, call, "icon", "icon", optional(call, "icon"), changed); !ok) {
      return fail(ok.error());
    }
    (*tray)->settings = std::move(changed.settings);
    auto shown = show(*context, label_of(call), **tray);
    return shown ? Result<json>(json(nullptr)) : fail(shown.error());
  };
}

}  // namespace qel::runtime::bridge
