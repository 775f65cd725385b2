// The native objects pages make through the bridge (pictures, menus and their items, icons
// in the notification area), each under a number (its rid). A resource belongs to the window
// document that made it: only that document may use or close it, and all of a document's
// resources are released when the window moves to a new document or closes. Main thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "runtime/app/native_ui.hpp"
#include "runtime/base/result.hpp"

namespace qel::runtime::bridge {

using Rid = std::uint32_t;

// A menu, a submenu or one of their items.
struct MenuNode {
  enum class Kind { kMenu, kSubmenu, kItem, kCheck, kIcon, kSeparator };
  Kind kind = Kind::kItem;
  std::string id;  // the page's name for it; chosen items are reported with it
  std::string text;
  bool enabled = true;
  bool checked = false;
  std::string accelerator;
  std::shared_ptr<const Image> icon;
  std::vector<Rid> children;  // a menu's or submenu's items, in order
};

struct TrayNode {
  TraySettings settings;
  Rid menu = 0;  // 0: none
  std::unique_ptr<TrayIcon> icon;
};

using Resource = std::variant<std::shared_ptr<const Image>, MenuNode, TrayNode>;

// How much one window's documents may hold at once.
struct ResourceLimits {
  std::size_t max_resources = 10000;
  std::uint64_t max_image_bytes = std::uint64_t{256} << 20U;  // RGBA of all its images
};

class Resources {
 public:
  explicit Resources(ResourceLimits limits = {}) : limits_(limits) {}

  // Adds a resource of the window's current document.
  Result<Rid> add(std::string_view window, Resource resource);
  // The resource, if it exists and belongs to the window's document; otherwise the error a
  // page gets for a resource it does not have.
  Result<Resource*> find(std::string_view window, Rid rid);
  template <class T>
  Result<T*> find_as(std::string_view window, Rid rid, std::string_view what) {
    auto found = find(window, rid);
    if (!found) {
      return fail(found.error());
    }
    if (auto* typed = std::get_if<T>(*found)) {
      return typed;
    }
    return fail("the resource " + std::to_string(rid) + " is not " + std::string(what));
  }
  // Releases a resource of the window's document.
  Result<> close(std::string_view window, Rid rid);
  // Releases every resource of the window's documents.
  void release_window(std::string_view window);
  // The window's resources, in the order they were made.
  std::vector<Rid> owned_by(std::string_view window) const;

  // A menu's entries as they now are, for showing; items closed since are left out.
  MenuModel snapshot(std::string_view window, Rid menu) const;

 private:
  struct Entry {
    std::string window;
    Resource resource;
  };
  static std::uint64_t image_bytes(const Resource& resource);
  void snapshot_into(std::string_view window, const MenuNode& node, std::vector<MenuEntry>& out,
                     int depth) const;

  ResourceLimits limits_;
  std::map<Rid, Entry> entries_;
  Rid next_ = 1;
};

}  // namespace qel::runtime::bridge
