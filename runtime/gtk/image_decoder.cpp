/*
 * Decodes an encoded picture into tightly packed 8-bit RGBA within size limits, using a gdk-pixbuf
 * loader limited to six formats. decode_image first rejects input by byte count. It then feeds the
 * loader in pieces while on_size_prepared, through the shared Check, refuses dimensions that fail
 * image_fits before the pixels are allocated. After the loader closes, the format and pixel layout
 * are checked again, an alpha channel is added, the dimensions are rechecked, and rows are copied
 * out without the pixbuf's row padding.
 */
#include "runtime/gtk/image_decoder.hpp"

#include <algorithm>
#include <optional>

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace qel::runtime::gtk {
namespace {

// The formats pages may hand in; gdk-pixbuf's other loaders (SVG, TIFF, XPM...) stay out.
bool allowed_format(GdkPixbufFormat* format) {
  // A loader that has not picked a decoder yet has no format, and that counts as not allowed.
  if (format == nullptr) {
    return false;
  }
  gchar* name = gdk_pixbuf_format_get_name(format);
  // The name is copied before g_free, so the comparisons below never touch freed memory.
  const std::string text = name != nullptr ? name : "";
  g_free(name);
  return text == "png" || text == "jpeg" || text == "ico" || text == "gif" || text == "bmp" ||
         text == "webp";
}

// Shared with on_size_prepared through the signal's user data. Once refused holds a message, the
// feeding loop stops.
struct Check {
  const ImageLimits* limits;
  std::optional<std::string> refused;
};

// Called once the decoder knows the dimensions and before it allocates for the pixels: a
// requested size of 0 x 0 tells the decoder to stop (gdk-pixbuf's documented convention).
void on_size_prepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
  auto* check = static_cast<Check*>(data);
  // Negative dimensions are clamped to 0 before the unsigned conversion.
  if (!image_fits(static_cast<std::uint64_t>(std::max(width, 0)),
                  static_cast<std::uint64_t>(std::max(height, 0)), *check->limits)) {
    check->refused =
        image_too_large(static_cast<std::uint64_t>(std::max(width, 0)),
                        static_cast<std::uint64_t>(std::max(height, 0)), *check->limits);
    gdk_pixbuf_loader_set_size(loader, 0, 0);
  }
}

}  // namespace

Result<Image> decode_image(std::span<const std::uint8_t> bytes, const ImageLimits& limits) {
  if (bytes.size() > limits.max_encoded_bytes) {
    // Shifting right by 20 gives whole MiB, rounded down: a limit of 8388608 bytes reads "8 MiB".
    return fail("the image file is larger than " + std::to_string(limits.max_encoded_bytes >> 20U) +
                " MiB");
  }
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  Check check{&limits, std::nullopt};
  g_signal_connect(loader, "size-prepared", G_CALLBACK(on_size_prepared), &check);
  GError* error = nullptr;
  // Fed in pieces, so that a refusal stops the work at the next piece.
  constexpr std::size_t kPiece = std::size_t{64} * 1024;
  bool ok = true;
  // A 150 KiB file goes in as pieces of 64, 64 and 22 KiB.
  for (std::size_t at = 0; ok && at < bytes.size() && !check.refused; at += kPiece) {
    const std::size_t size = std::min(kPiece, bytes.size() - at);
    ok = gdk_pixbuf_loader_write(loader, bytes.data() + at, size, &error) != FALSE;
    // The loader picks its decoder once it has seen the first kilobyte or so.
    if (GdkPixbufFormat* format = gdk_pixbuf_loader_get_format(loader);
        ok && format != nullptr && !allowed_format(format)) {
      ok = false;
    }
  }
  // After a write failure or a refusal, no close error is asked for, since the result is already
  // decided.
  const bool closed = gdk_pixbuf_loader_close(loader, ok && !check.refused ? &error : nullptr);
  g_clear_error(&error);
  // A size refusal wins over any other failure, so the caller gets the size message.
  if (check.refused) {
    g_object_unref(loader);
    return fail(*check.refused);
  }
  // The format is checked again after closing, because the loop only rejects a format that was
  // already known at that point.
  GdkPixbuf* decoded = ok && closed && allowed_format(gdk_pixbuf_loader_get_format(loader))
                           ? gdk_pixbuf_loader_get_pixbuf(loader)
                           : nullptr;
  // Only 8-bit RGB is accepted, so that after adding alpha each pixel is exactly 4 bytes.
  if (decoded == nullptr || gdk_pixbuf_get_colorspace(decoded) != GDK_COLORSPACE_RGB ||
      gdk_pixbuf_get_bits_per_sample(decoded) != 8) {
    g_object_unref(loader);
    return fail("the bytes are not a PNG, JPEG, ICO, GIF, BMP or WebP image");
  }
  // gdk_pixbuf_add_alpha returns a new pixbuf, so the loader, which owns decoded, can be released
  // next.
  GdkPixbuf* rgba = gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0);
  g_object_unref(loader);
  const int width = gdk_pixbuf_get_width(rgba);
  const int height = gdk_pixbuf_get_height(rgba);
  if (!image_fits(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height), limits)) {
    g_object_unref(rgba);
    return fail(image_too_large(static_cast<std::uint64_t>(width),
                                static_cast<std::uint64_t>(height), limits));
  }
  Image image{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), {}};
  const std::size_t row = std::size_t{image.width} * 4;
  image.rgba.resize(row * image.height);
  const int stride = gdk_pixbuf_get_rowstride(rgba);
  const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
  // The stride may be larger than width times 4, so only the row's own bytes are copied.
  for (std::size_t y = 0; y < image.height; ++y) {
    std::copy_n(pixels + y * static_cast<std::size_t>(stride), row, image.rgba.data() + y * row);
  }
  g_object_unref(rgba);
  return image;
}

}  // namespace qel::runtime::gtk
