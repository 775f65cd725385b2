// The GTK backend's pictures and notification-area icons.
#pragma once

#include "runtime/app/native_ui.hpp"

namespace qel::runtime::gtk {

class GtkNativeUi final : public NativeUi {
 public:
  Result<Image> decode_image(std::span<const std::uint8_t> bytes,
                             const ImageLimits& limits) override;
  Result<std::unique_ptr<TrayIcon>> create_tray(
      const TraySettings& settings, std::function<void(const TrayEvent&)> on_event) override;
};

}  // namespace qel::runtime::gtk
