// The built-in operations over native objects: images, menus, tray icons and closing any of
// them (see resources.hpp). Each area adds its operations to the bridge's table.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "runtime/bridge/bridge.hpp"
#include "runtime/bridge/resources.hpp"

namespace qel::runtime::bridge {

using BuiltIns = std::map<std::string, BuiltIn, std::less<>>;

// Events sent to the page that made the object.
inline constexpr std::string_view kMenuEvent = "qel://menu-item";
inline constexpr std::string_view kTrayEvent = "qel://tray";

// What the operations share: the table of resources and the application, which outlive
// neither the other (menus and tray icons call back later, while both may have gone).
struct NativeContext {
  std::shared_ptr<Resources> resources;
  std::weak_ptr<Host> host;
  ImageLimits image_limits;
  // Which document of a window is current: the one whose objects the window holds.
  std::shared_ptr<Documents> documents;
};

// Tells the page that made the window's objects (the window's current document, which alone
// holds them) of an event of one of them.
void tell_maker(const NativeContext& context, Host& host, const std::string& window,
                std::string_view event, const nlohmann::json& payload);

void add_image_operations(BuiltIns& ops, const std::shared_ptr<NativeContext>& context);
void add_menu_operations(BuiltIns& ops, const std::shared_ptr<NativeContext>& context);
void add_tray_operations(BuiltIns& ops, const std::shared_ptr<NativeContext>& context);

// An image argument: the rid of one of the calling document's images.
Result<std::shared_ptr<const Image>> image_argument(NativeContext& context, const Call& call,
                                                    std::string_view key,
                                                    const nlohmann::json& value);
// Reports the choice of a menu item to the page that made it.
void menu_item_chosen(const std::weak_ptr<NativeContext>& context, const std::string& window,
                      Rid rid);
// Brings every tray icon of the window showing the menu up to date with it.
void refresh_trays(NativeContext& context, std::string_view window);

}  // namespace qel::runtime::bridge
