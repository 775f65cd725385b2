// What the desktop around the windows offers the pages, as the engine backends provide it:
// decoding pictures, menus to pop up, and icons in the notification area. The types here are
// plain values; each backend turns them into the window system's own objects.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "runtime/base/geometry.hpp"
#include "runtime/base/result.hpp"

namespace qel::runtime {

// A picture as 8-bit RGBA rows, top to bottom, without padding.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

// How large a picture may be. A decoder reads the dimensions first and refuses a picture
// past them before it decodes (and allocates for) any pixel.
struct ImageLimits {
  // Each side, in pixels.
  std::uint32_t max_side = 8192;
  // Width times height: 16 Mi pixels, 64 MiB as RGBA.
  std::uint64_t max_pixels = std::uint64_t{4096} * 4096;
  // The encoded file (PNG, JPEG, ICO...).
  std::size_t max_encoded_bytes = std::size_t{32} << 20U;
};

// The refusal for a picture whose dimensions are past the limits.
std::string image_too_large(std::uint64_t width, std::uint64_t height, const ImageLimits& limits);
// Whether the dimensions are within the limits.
bool image_fits(std::uint64_t width, std::uint64_t height, const ImageLimits& limits);

// A menu as it is at the moment it is shown. Entries carry the number the page knows the
// item by; choosing one reports that number.
struct MenuEntry {
  enum class Kind { kItem, kCheck, kSeparator, kSubmenu };
  Kind kind = Kind::kItem;
  std::uint32_t rid = 0;
  std::string text;
  bool enabled = true;
  bool checked = false;
  // As shown beside the text ("Ctrl+N"); nothing is bound to the keys.
  std::string accelerator;
  std::shared_ptr<const Image> icon;
  std::vector<MenuEntry> children;  // a submenu's entries
};

struct MenuModel {
  std::vector<MenuEntry> entries;
};

// Called with the rid of the chosen entry; not called when the menu is dismissed.
using MenuChosen = std::function<void(std::uint32_t rid)>;

// What happens to a notification-area icon. Positions are the pointer's, in physical pixels.
struct TrayEvent {
  enum class Kind { kClick, kDoubleClick, kMenuItem };
  Kind kind = Kind::kClick;
  std::string button;  // "Left", "Right", "Middle"
  PhysicalPosition position;
  std::uint32_t menu_rid = 0;  // kMenuItem: the chosen entry
};

struct TraySettings {
  std::string id;
  std::shared_ptr<const Image> icon;
  std::string tooltip;
  std::string title;
  std::optional<MenuModel> menu;
  bool visible = true;
  bool show_menu_on_left_click = true;
};

// An icon in the notification area; it goes away when the object is destroyed.
class TrayIcon {
 public:
  TrayIcon() = default;
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;
  virtual ~TrayIcon() = default;

  // Shows the settings as they now are (all of them: they change together and rarely).
  virtual Result<> update(const TraySettings& settings) = 0;
};

class NativeUi {
 public:
  NativeUi() = default;
  NativeUi(const NativeUi&) = delete;
  NativeUi& operator=(const NativeUi&) = delete;
  virtual ~NativeUi() = default;

  // Decodes PNG, JPEG or ICO (and what else the platform's decoders know) into RGBA.
  virtual Result<Image> decode_image(std::span<const std::uint8_t> bytes,
                                     const ImageLimits& limits) = 0;
  // Puts an icon in the notification area; fails with a text when the desktop has none.
  virtual Result<std::unique_ptr<TrayIcon>> create_tray(
      const TraySettings& settings, std::function<void(const TrayEvent&)> on_event) = 0;
};

}  // namespace qel::runtime
