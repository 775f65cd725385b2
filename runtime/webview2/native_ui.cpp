/*
 * Hands the NativeUi calls to the backend's free functions: pictures go to the WIC decoder, and
 * tray icons go to the notification-area icon code along with the event callback.
 */
#include "runtime/webview2/native_ui.hpp"

#include "runtime/webview2/image_decoder.hpp"
#include "runtime/webview2/notify_icon.hpp"

namespace qel::runtime::webview2 {

Result<Image> Win32NativeUi::decode_image(std::span<const std::uint8_t> bytes,
                                          const ImageLimits& limits) {
  return webview2::decode_image(bytes, limits);
}

Result<std::unique_ptr<TrayIcon>> Win32NativeUi::create_tray(
    const TraySettings& settings, std::function<void(const TrayEvent&)> on_event) {
  return create_notify_icon(settings, std::move(on_event));
}

}  // namespace qel::runtime::webview2
