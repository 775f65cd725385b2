// menu:*: menus, submenus and their items, popped up as context menus over the calling
// window. A chosen item is reported to the page that made it as the event "qel://menu-item".
#include <algorithm>
#include <limits>

#include "runtime/bridge/argument_reader.hpp"
#include "runtime/bridge/native_ops.hpp"

namespace qel::runtime::bridge {
namespace {

using nlohmann::json;
using Kind = MenuNode::Kind;

// The windows have no frame, so no menu bar either.
constexpr std::string_view kNoMenuBar =
    "the window has no menu bar (its frame is off): show the menu with menu:popup instead";

// Caps the direct children of one menu; checked both when menu:new takes items and when items are
// added later.
constexpr std::size_t kMaxItems = 1000;  // in one menu

// Gives the same names that kind_of accepts, so describe() answers with names menu:new takes back.
// A separator is reported as Predefined, its only predefined item.
std::string kind_name(Kind kind) {
  switch (kind) {
    case Kind::kMenu:
      return "Menu";
    case Kind::kSubmenu:
      return "Submenu";
    case Kind::kCheck:
      return "Check";
    case Kind::kIcon:
      return "Icon";
    case Kind::kSeparator:
      return "Predefined";
    case Kind::kItem:
      break;
  }
  return "MenuItem";
}

// Names match exactly and with case; an unknown name gives nullopt, which menu:new turns into an
// argument error.
std::optional<Kind> kind_of(std::string_view name) {
  static const std::map<std::string, Kind, std::less<>> kKinds{
      {"Menu", Kind::kMenu},   {"Submenu", Kind::kSubmenu},      {"MenuItem", Kind::kItem},
      {"Check", Kind::kCheck}, {"Predefined", Kind::kSeparator}, {"Icon", Kind::kIcon}};
  const auto it = kKinds.find(name);
  return it == kKinds.end() ? std::nullopt : std::optional<Kind>(it->second);
}

std::string label_of(const Call& call) {
  return call.window->label();
}

// The answer for a node: its resource id, its id text and its kind name.
json describe(Rid rid, const MenuNode& node) {
  return {{"rid", rid}, {"id", node.id}, {"kind", kind_name(node.kind)}};
}

Result<MenuNode*> node_argument(NativeContext& context, const Call& call, std::string_view key) {
  auto rid = rid_argument(call, key);
  if (!rid) {
    return fail(rid.error());
  }
  return context.resources->find_as<MenuNode>(label_of(call), *rid, "a menu or a menu item");
}

// Only a menu or a submenu holds children; a failed lookup is passed on unchanged.
Result<MenuNode*> container_argument(NativeContext& context, const Call& call) {
  auto node = node_argument(context, call, "rid");
  if (node && (*node)->kind != Kind::kMenu && (*node)->kind != Kind::kSubmenu) {
    return fail("the resource is not a menu or a submenu");
  }
  return node;
}

// Whether `target` is `from` or lies somewhere inside it.
bool reaches(NativeContext& context, std::string_view window, Rid from, Rid target, int depth) {
  // Walks depth-first down the children of from; a child that cannot be found as a menu node ends
  // its branch with false.
  if (from == target) {
    return true;
  }
  // Past 64 levels the answer is true, so a cycle already present makes the insertion fail instead
  // of recursing without end.
  if (depth > 64) {
    return true;  // deeper than any menu may be: treated as a loop
  }
  auto node = context.resources->find_as<MenuNode>(window, from, "a menu");
  if (!node) {
    return false;
  }
  return std::ranges::any_of((*node)->children, [&](Rid child) {
    return reaches(context, window, child, target, depth + 1);
  });
}

// The items to put into the menu `menu`: one rid or a list of them, each one of the
// document's items or submenus, none of which holds the menu itself.
Result<std::vector<Rid>> items_argument(NativeContext& context, const Call& call, Rid menu,
                                        const json& value) {
  std::vector<Rid> items;
  const auto take = [&](const json& entry) -> Result<> {
    auto rid = as_count(call, "items", entry, std::numeric_limits<Rid>::max());
    if (!rid) {
      return fail(rid.error());
    }
    auto node =
        context.resources->find_as<MenuNode>(label_of(call), static_cast<Rid>(*rid), "a menu item");
    if (!node) {
      return fail(node.error());
    }
    // A top-level menu is never a child; only submenus and items nest.
    if ((*node)->kind == Kind::kMenu) {
      return fail("a menu cannot be put into another menu: make it a submenu");
    }
    // Refuses a child that already holds the menu: putting submenu A, which holds B, into B makes
    // reaches(A, B) find B among A's children, so the call fails.
    if (reaches(context, label_of(call), static_cast<Rid>(*rid), menu, 0)) {
      return fail("a submenu cannot be put inside itself");
    }
    items.push_back(static_cast<Rid>(*rid));
    return {};
  };
  // An array is taken entry by entry and its first bad entry fails the whole call before any child
  // is added; a lone value is one rid.
  if (value.is_array()) {
    for (const auto& entry : value) {
      if (auto ok = take(entry); !ok) {
        return fail(ok.error());
      }
    }
  } else if (auto ok = take(value); !ok) {
    return fail(ok.error());
  }
  return items;
}

// Builds a node from menu:new's options.
Result<MenuNode> new_node(NativeContext& context, const Call& call, Kind kind,
                          const json& options) {
  // Options that are absent or null leave the MenuNode defaults.
  MenuNode node;
  node.kind = kind;
  // Errors name the key as "options.<key>", so the page sees which option was wrong.
  const auto text_option = [&](const char* key, std::string& into) -> Result<> {
    if (options.contains(key) && !options[key].is_null()) {
      auto text = as_string(call, std::string("options.") + key, options[key]);
      if (!text) {
        return fail(text.error());
      }
      into = std::move(*text);
    }
    return {};
  };
  const auto bool_option = [&](const char* key, bool& into) -> Result<> {
    if (options.contains(key) && !options[key].is_null()) {
      auto flag = as_bool(call, std::string("options.") + key, options[key]);
      if (!flag) {
        return fail(flag.error());
      }
      into = *flag;
    }
    return {};
  };
  // All five options are read into node, and the first failure in list order is the one reported.
  for (auto ok : {text_option("id", node.id), text_option("text", node.text),
                  text_option("accelerator", node.accelerator),
                  bool_option("enabled", node.enabled), bool_option("checked", node.checked)}) {
    if (!ok) {
      return fail(ok.error());
    }
  }
  // A Predefined node accepts only the item "Separator", which is also what a missing item option
  // means.
  if (kind == Kind::kSeparator) {
    std::string item = "Separator";
    if (auto ok = text_option("item", item); !ok) {
      return fail(ok.error());
    }
    if (item != "Separator") {
      return fail(argument_error(call, "options.item", "the one predefined item is \"Separator\""));
    }
  }
  // An icon is read only for an Icon node; any other kind ignores the option.
  if (kind == Kind::kIcon && options.contains("icon") && !options["icon"].is_null()) {
    auto icon = image_argument(context, call, "options.icon", options["icon"]);
    if (!icon) {
      return fail(icon.error());
    }
    node.icon = *icon;
  }
  return node;
}

}  // namespace

// Each tray icon owned by the window gets its menu rebuilt from its menu node, or no menu when
// that rid is 0, and is updated; update failures are ignored. Trays without a live icon are
// skipped.
void refresh_trays(NativeContext& context, std::string_view window) {
  for (const Rid rid : context.resources->owned_by(window)) {
    auto tray = context.resources->find_as<TrayNode>(window, rid, "a tray icon");
    if (!tray || (*tray)->icon == nullptr) {
      continue;
    }
    auto& node = **tray;
    node.settings.menu =
        node.menu != 0 ? std::optional<MenuModel>(context.resources->snapshot(window, node.menu))
                       : std::nullopt;
    (void)node.icon->update(node.settings);
  }
}

// The payload is dumped with invalid UTF-8 replaced, so a bad item id cannot make the report
// throw.
void tell_maker(const NativeContext& context, Host& host, const std::string& window,
                std::string_view event, const nlohmann::json& payload) {
  // Addressed to the document itself: one that replaces it before the event is delivered
  // hears nothing of it.
  host.emit_to_document(window, context.documents->current(window), event,
                        payload.dump(-1, ' ', false, json::error_handler_t::replace));
}

// The report of a chosen item, for the page that made it: a check item changes its mark
// first, as it does in every menu.
void menu_item_chosen(const std::weak_ptr<NativeContext>& weak, const std::string& window,
                      Rid rid) {
  // The callback holds the context only weakly, so a choice that arrives after the context or its
  // host is gone does nothing.
  const auto context = weak.lock();
  const auto host = context != nullptr ? context->host.lock() : nullptr;
  if (host == nullptr) {
    return;
  }
  auto node = context->resources->find_as<MenuNode>(window, rid, "a menu item");
  if (!node) {
    return;  // its document has gone
  }
  // The mark flips before the trays are refreshed, so a tray showing the same menu shows the new
  // state.
  if ((*node)->kind == Kind::kCheck) {
    (*node)->checked = !(*node)->checked;
  }
  const json payload{{"rid", rid}, {"id", (*node)->id}};
  refresh_trays(*context, window);
  tell_maker(*context, *host, window, kMenuEvent, payload);
}

void add_menu_operations(BuiltIns& ops, const std::shared_ptr<NativeContext>& context) {
  ops["menu:new"] = [context](Host&, const Call& call) -> Result<json> {
    auto kind_text = string_argument(call, "kind");
    if (!kind_text) {
      return fail(kind_text.error());
    }
    const auto kind = kind_of(*kind_text);
    if (!kind) {
      return fail(argument_error(call, "kind",
                                 "expected Menu, Submenu, MenuItem, Check, Icon or Predefined"));
    }
    const json* options = optional(call, "options");
    if (options != nullptr && !options->is_object()) {
      return fail(argument_error(call, "options", "expected an object"));
    }
    auto node = new_node(*context, call, *kind, options != nullptr ? *options : json::object());
    if (!node) {
      return fail(node.error());
    }
    // Whether the page gave an id is noted before the node is moved away; an unnamed node takes
    // its rid as its id, so rid 7 gets the id "7".
    const bool named = !node->id.empty();
    auto rid = context->resources->add(label_of(call), std::move(*node));
    if (!rid) {
      return fail(rid.error());
    }
    // The node is looked up again after add, since the local copy was moved into the resources.
    auto made = context->resources->find_as<MenuNode>(label_of(call), *rid, "a menu");
    if (!named) {
      (*made)->id = std::to_string(*rid);
    }
    // items is honoured only for menus and submenus; other kinds ignore it.
    if (options != nullptr && options->contains("items") &&
        (*kind == Kind::kMenu || *kind == Kind::kSubmenu)) {
      auto items = items_argument(*context, call, *rid, (*options)["items"]);
      // On a bad item or more than kMaxItems children the new node is closed again, so a failed
      // call leaves no resource behind.
      if (!items || items->size() > kMaxItems) {
        (void)context->resources->close(label_of(call), *rid);
        return fail(items ? "a menu may hold at most " + std::to_string(kMaxItems) + " items"
                          : items.error());
      }
      (*made)->children = std::move(*items);
    }
    return describe(*rid, **made);
  };

  // Shared by append, prepend and insert: fixed is prepend's 0, and none means the end, or for
  // menu:insert the position argument.
  const auto insert = [context](const Call& call,
                                std::optional<std::size_t> fixed) -> Result<json> {
    auto menu = container_argument(*context, call);
    if (!menu) {
      return fail(menu.error());
    }
    auto value = required(call, "items");
    if (!value) {
      return fail(value.error());
    }
    // container_argument already read the rid successfully, so dereferencing it again here cannot
    // meet an error.
    auto items = items_argument(*context, call, *rid_argument(call, "rid"), **value);
    if (!items) {
      return fail(items.error());
    }
    auto& children = (*menu)->children;
    // The total is checked before the position is read: 998 children plus 3 new items fails.
    if (children.size() + items->size() > kMaxItems) {
      return fail("a menu may hold at most " + std::to_string(kMaxItems) + " items");
    }
    std::size_t at = children.size();
    if (fixed) {
      at = *fixed;
    } else if (call.operation == "menu:insert") {
      // The position is bounded by the current number of children.
      auto position = count_argument(call, "position", children.size());
      if (!position) {
        return fail(position.error());
      }
      at = *position;
    }
    children.insert(children.begin() + static_cast<std::ptrdiff_t>(at), items->begin(),
                    items->end());
    refresh_trays(*context, label_of(call));
    return json(nullptr);
  };
  ops["menu:append"] = [insert](Host&, const Call& call) { return insert(call, std::nullopt); };
  ops["menu:prepend"] = [insert](Host&, const Call& call) { return insert(call, 0); };
  ops["menu:insert"] = [insert](Host&, const Call& call) { return insert(call, std::nullopt); };

  // Only the first occurrence in this menu is removed; the item itself stays open as a resource
  // and may sit in other menus.
  ops["menu:remove"] = [context](Host&, const Call& call) -> Result<json> {
    auto menu = container_argument(*context, call);
    auto item = rid_argument(call, "item");
    if (!menu || !item) {
      return fail(!menu ? menu.error() : item.error());
    }
    auto& children = (*menu)->children;
    const auto it = std::ranges::find(children, *item);
    if (it == children.end()) {
      return fail("the item " + std::to_string(*item) + " is not in the menu");
    }
    children.erase(it);
    refresh_trays(*context, label_of(call));
    return json(nullptr);
  };
  ops["menu:remove-at"] = [context](Host&, const Call& call) -> Result<json> {
    auto menu = container_argument(*context, call);
    if (!menu) {
      return fail(menu.error());
    }
    auto position = count_argument(call, "position", std::numeric_limits<std::uint32_t>::max());
    if (!position) {
      return fail(position.error());
    }
    auto& children = (*menu)->children;
    // A position past the end is no error: nothing changes and the answer is null.
    if (*position >= children.size()) {
      return json(nullptr);
    }
    const Rid removed = children[*position];
    children.erase(children.begin() + static_cast<std::ptrdiff_t>(*position));
    refresh_trays(*context, label_of(call));
    // The answer describes the removed node, or is null when it no longer exists as a resource.
    auto node = context->resources->find_as<MenuNode>(label_of(call), removed, "a menu item");
    return node ? describe(removed, **node) : json(nullptr);
  };
  // Children whose resource can no longer be found are skipped rather than failing the call.
  ops["menu:items"] = [context](Host&, const Call& call) -> Result<json> {
    auto menu = container_argument(*context, call);
    if (!menu) {
      return fail(menu.error());
    }
    json list = json::array();
    for (const Rid child : (*menu)->children) {
      if (auto node = context->resources->find_as<MenuNode>(label_of(call), child, "an item")) {
        list.push_back(describe(child, **node));
      }
    }
    return list;
  };
  // Searches only the direct children and answers the first whose id matches, or null when none
  // does.
  ops["menu:get"] = [context](Host&, const Call& call) -> Result<json> {
    auto menu = container_argument(*context, call);
    auto id = string_argument(call, "id");
    if (!menu || !id) {
      return fail(!menu ? menu.error() : id.error());
    }
    for (const Rid child : (*menu)->children) {
      auto node = context->resources->find_as<MenuNode>(label_of(call), child, "an item");
      if (node && (*node)->id == *id) {
        return describe(child, **node);
      }
    }
    return json(nullptr);
  };

  ops["menu:popup"] = [context](Host&, const Call& call) -> Result<json> {
    auto menu = container_argument(*context, call);
    if (!menu) {
      return fail(menu.error());
    }
    // A window argument is accepted only when it names the caller's own window.
    if (const json* window = optional(call, "window")) {
      if (!window->is_string() || window->get<std::string>() != label_of(call)) {
        return fail(argument_error(call, "window", "a page shows menus over its own window only"));
      }
    }
    std::optional<LogicalPosition> at;
    if (const json* point = optional(call, "at")) {
      auto position = as_position(call, "at", *point);
      if (!position) {
        return fail(position.error());
      }
      at = *position;
    }
    // The model is built from the menu's nodes as they are now; an empty one fails before anything
    // is shown.
    auto model = context->resources->snapshot(label_of(call), *rid_argument(call, "rid"));
    if (model.entries.empty()) {
      return fail("the menu has no items to show");
    }
    // The callback keeps the window label by value and the context weakly, leaving
    // menu_item_chosen to drop a choice once the context is gone.
    std::weak_ptr<NativeContext> weak = context;
    auto shown = call.window->popup_menu(model, at, [weak, window = label_of(call)](Rid chosen) {
      menu_item_chosen(weak, window, chosen);
    });
    return shown ? Result<json>(json(nullptr)) : fail(shown.error());
  };

  // An item's text, enabled state and check mark.
  const auto read = [context](const char* what) {
    return [context, what = std::string(what)](Host&, const Call& call) -> Result<json> {
      auto node = node_argument(*context, call, "rid");
      if (!node) {
        return fail(node.error());
      }
      if (what == "text") {
        return json((*node)->text);
      }
      if (what == "enabled") {
        return json((*node)->enabled);
      }
      if ((*node)->kind != Kind::kCheck) {
        return fail("the item has no check mark");
      }
      return json((*node)->checked);
    };
  };
  ops["menu:text"] = read("text");
  ops["menu:is-enabled"] = read("enabled");
  ops["menu:is-checked"] = read("checked");

  // Wraps a setter: finds the node, applies the change and refreshes the window's trays so a tray
  // menu shows it; a failing setter returns before the refresh.
  const auto change = [context](std::function<Result<>(const Call&, MenuNode&)> set) {
    return [context, set = std::move(set)](Host&, const Call& call) -> Result<json> {
      auto node = node_argument(*context, call, "rid");
      if (!node) {
        return fail(node.error());
      }
      if (auto ok = set(call, **node); !ok) {
        return fail(ok.error());
      }
      refresh_trays(*context, label_of(call));
      return json(nullptr);
    };
  };
  ops["menu:set-text"] = change([](const Call& call, MenuNode& node) -> Result<> {
    auto text = string_argument(call, "text");
    if (!text) {
      return fail(text.error());
    }
    node.text = std::move(*text);
    return {};
  });
  ops["menu:set-enabled"] = change([](const Call& call, MenuNode& node) -> Result<> {
    auto enabled = bool_argument(call, "enabled");
    if (!enabled) {
      return fail(enabled.error());
    }
    node.enabled = *enabled;
    return {};
  });
  ops["menu:set-checked"] = change([](const Call& call, MenuNode& node) -> Result<> {
    auto checked = bool_argument(call, "checked");
    if (!checked) {
      return fail(checked.error());
    }
    if (node.kind != Kind::kCheck) {
      return fail("the item has no check mark");
    }
    node.checked = *checked;
    return {};
  });
  ops["menu:set-accelerator"] = change([](const Call& call, MenuNode& node) -> Result<> {
    // A missing accelerator clears the current one.
    const json* value = optional(call, "accelerator");
    if (value == nullptr) {
      node.accelerator.clear();
      return {};
    }
    auto text = as_string(call, "accelerator", *value);
    if (!text) {
      return fail(text.error());
    }
    node.accelerator = std::move(*text);
    return {};
  });
  ops["menu:set-icon"] = change([context](const Call& call, MenuNode& node) -> Result<> {
    if (node.kind != Kind::kIcon) {
      return fail("only an icon item shows an icon");
    }
    // A missing icon takes the item's icon away.
    const json* value = optional(call, "icon");
    if (value == nullptr) {
      node.icon = nullptr;
      return {};
    }
    auto icon = image_argument(*context, call, "icon", *value);
    if (!icon) {
      return fail(icon.error());
    }
    node.icon = *icon;
    return {};
  });

  // The windows have no menu bar, so these operations exist only to fail and point the page to
  // menu:popup.
  for (const char* bar :
       {"menu:create-default", "menu:set-as-app-menu", "menu:set-as-window-menu",
        "menu:set-as-help-menu-for-nsapp", "menu:set-as-windows-menu-for-nsapp"}) {
    ops[bar] = [](Host&, const Call&) -> Result<json> { return fail(std::string(kNoMenuBar)); };
  }
}

}  // namespace qel::runtime::bridge
