/*
 * Forwards the GTK backend's image decoding to the gdk-pixbuf decoder and its tray icons to the
 * StatusNotifierItem service, adding nothing of its own.
 */
#include "runtime/gtk/native_ui.hpp"

#include "runtime/gtk/image_decoder.hpp"
#include "runtime/gtk/status_notifier.hpp"

namespace qel::runtime::gtk {

Result<Image> GtkNativeUi::decode_image(std::span<const std::uint8_t> bytes,
                                        const ImageLimits& limits) {
  return gtk::decode_image(bytes, limits);
}

Result<std::unique_ptr<TrayIcon>> GtkNativeUi::create_tray(
    const TraySettings& settings, std::function<void(const TrayEvent&)> on_event) {
  return create_status_notifier(settings, std::move(on_event));
}

}  // namespace qel::runtime::gtk
