// The WebView2 backend's pictures (WIC) and notification-area icons (Shell_NotifyIconW).
#pragma once

#include "runtime/app/native_ui.hpp"

namespace qel::runtime::webview2 {

class Win32NativeUi final : public NativeUi {
 public:
  Result<Image> decode_image(std::span<const std::uint8_t> bytes,
                             const ImageLimits& limits) override;
  Result<std::unique_ptr<TrayIcon>> create_tray(
      const TraySettings& settings, std::function<void(const TrayEvent&)> on_event) override;
};

}  // namespace qel::runtime::webview2
