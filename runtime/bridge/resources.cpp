/*
 * Holds every window's native objects in one map from rid to owning window and resource, with rids
 * handed out in rising order from next_. add applies per-window limits on count and image bytes by
 * scanning the whole map. find, close and snapshot answer another window's entry as if it did not
 * exist. Menus are stored flat: a menu node lists child rids, and snapshot walks them into a
 * MenuModel, skipping children that are missing, foreign or menus themselves, and stopping at a
 * fixed depth.
 */
#include "runtime/bridge/resources.hpp"

#include <utility>

namespace qel::runtime::bridge {
namespace {

// Deeper submenus than this are not shown (a page cannot make a cycle, but it can make a
// very deep chain).
constexpr int kMaxMenuDepth = 16;

}  // namespace

// Only images count toward the byte limit; menu and tray entries, and a null image, count zero.
std::uint64_t Resources::image_bytes(const Resource& resource) {
  const auto* image = std::get_if<std::shared_ptr<const Image>>(&resource);
  return image != nullptr && *image != nullptr ? (*image)->rgba.size() : 0;
}

Result<Rid> Resources::add(std::string_view window, Resource resource) {
  std::size_t count = 0;
  std::uint64_t bytes = image_bytes(resource);
  // Scans every window's entries. The count excludes the new resource while the bytes include it:
  // with the default limit, adding when 10000 are held fails, and 200 MiB held plus a 60 MiB image
  // gives 260 MiB, over 256 MiB, and is refused.
  for (const auto& [rid, entry] : entries_) {
    if (entry.window == window) {
      ++count;
      bytes += image_bytes(entry.resource);
    }
  }
  if (count >= limits_.max_resources) {
    return fail("a page may hold at most " + std::to_string(limits_.max_resources) +
                " resources; close some first");
  }
  if (bytes > limits_.max_image_bytes) {
    return fail("a page's images may take at most " +
                std::to_string(limits_.max_image_bytes >> 20U) + " MiB; close some first");
  }
  // next_ starts at 1, so 0 is never issued and can mean none, as TrayNode::menu uses it.
  const Rid rid = next_++;
  entries_.emplace(rid, Entry{std::string(window), std::move(resource)});
  return rid;
}

Result<Resource*> Resources::find(std::string_view window, Rid rid) {
  const auto it = entries_.find(rid);
  // Another document's resource is answered as one that does not exist: a page learns
  // nothing of what other pages hold.
  if (it == entries_.end() || it->second.window != window) {
    return fail("the resource " + std::to_string(rid) + " does not exist");
  }
  return &it->second.resource;
}

Result<> Resources::close(std::string_view window, Rid rid) {
  if (auto found = find(window, rid); !found) {
    return fail(found.error());
  }
  // Taken out first: a tray icon's end may call back into the table.
  auto node = entries_.extract(rid);
  // The extracted node is destroyed on return, so the resource's destructor runs after entries_ no
  // longer contains it.
  return {};
}

void Resources::release_window(std::string_view window) {
  std::vector<Entry> released;
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->second.window == window) {
      // erase returns the following iterator, so removing while looping stays valid; the moved
      // entries are destroyed only when the function returns.
      released.push_back(std::move(it->second));
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
  // `released` goes here, after the table is consistent again.
}

std::vector<Rid> Resources::owned_by(std::string_view window) const {
  // The map is ordered by rid and rids rise, so this is creation order.
  std::vector<Rid> rids;
  for (const auto& [rid, entry] : entries_) {
    if (entry.window == window) {
      rids.push_back(rid);
    }
  }
  return rids;
}

MenuModel Resources::snapshot(std::string_view window, Rid menu) const {
  MenuModel model;
  const auto it = entries_.find(menu);
  if (it == entries_.end() || it->second.window != window) {
    return model;
  }
  if (const auto* node = std::get_if<MenuNode>(&it->second.resource)) {
    // A resource that is not a menu node gives an empty model.
    snapshot_into(window, *node, model.entries, 0);
  }
  return model;
}

void Resources::snapshot_into(std::string_view window, const MenuNode& node,
                              std::vector<MenuEntry>& out, int depth) const {
  // The top menu's entries are at depth 0, so sixteen levels are listed; a submenu at the
  // sixteenth level is still listed, but with no entries.
  if (depth >= kMaxMenuDepth) {
    return;
  }
  for (const Rid child : node.children) {
    const auto it = entries_.find(child);
    if (it == entries_.end() || it->second.window != window) {
      continue;
    }
    const auto* item = std::get_if<MenuNode>(&it->second.resource);
    // Children that are not menu nodes, or are top-level menus, are left out, so a menu is never
    // shown inside another.
    if (item == nullptr || item->kind == MenuNode::Kind::kMenu) {
      continue;
    }
    MenuEntry entry;
    entry.rid = child;
    entry.text = item->text;
    entry.enabled = item->enabled;
    entry.checked = item->checked;
    entry.accelerator = item->accelerator;
    entry.icon = item->icon;
    // kItem and kIcon nodes both reach the default case and become plain items.
    switch (item->kind) {
      case MenuNode::Kind::kCheck:
        entry.kind = MenuEntry::Kind::kCheck;
        break;
      case MenuNode::Kind::kSeparator:
        entry.kind = MenuEntry::Kind::kSeparator;
        break;
      case MenuNode::Kind::kSubmenu:
        entry.kind = MenuEntry::Kind::kSubmenu;
        snapshot_into(window, *item, entry.children, depth + 1);
        break;
      default:
        entry.kind = MenuEntry::Kind::kItem;
        break;
    }
    out.push_back(std::move(entry));
  }
}

}  // namespace qel::runtime::bridge
