// Pictures decoded by the GTK backend's decoder (gdk-pixbuf): the formats pages hand in, and
// a picture whose header claims more pixels than the limits allow, refused before decoding.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "runtime/gtk/image_decoder.hpp"

namespace {

using qel::runtime::ImageLimits;

// A 4 x 2 picture, red on the left half and half-transparent blue on the right, encoded by
// gdk-pixbuf in the format.
std::vector<std::uint8_t> encoded(const char* format, bool alpha = true) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha ? TRUE : FALSE, 8, 4, 2);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 4; ++x) {
      guchar* p = pixels + (static_cast<std::ptrdiff_t>(y) * stride) +
                  (static_cast<std::ptrdiff_t>(x) * channels);
      p[0] = x < 2 ? 255 : 0;
      p[1] = 0;
      p[2] = x < 2 ? 0 : 255;
      if (alpha) {
        p[3] = x < 2 ? 255 : 128;
      }
    }
  }
  gchar* buffer = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  const bool saved = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, format, &error, nullptr);
  g_object_unref(pixbuf);
  EXPECT_TRUE(saved) << (error != nullptr ? error->message : "");
  g_clear_error(&error);
  std::vector<std::uint8_t> bytes(buffer, buffer + size);
  g_free(buffer);
  return bytes;
}

std::uint32_t crc32(const std::uint8_t* data, std::size_t size) {
  std::uint32_t crc = 0xFFFFFFFFU;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc >> 1U) ^ (0xEDB88320U & (0U - (crc & 1U)));
    }
  }
  return ~crc;
}

TEST(ImageDecoder, DecodesPngJpegAndIcoIntoRgba) {
  for (const auto* format : {"png", "ico"}) {
    const auto image = qel::runtime::gtk::decode_image(encoded(format), ImageLimits{});
    ASSERT_TRUE(image) << format << ": " << image.error();
    EXPECT_EQ(image->width, 4U);
    EXPECT_EQ(image->height, 2U);
    ASSERT_EQ(image->rgba.size(), 32U);
    EXPECT_EQ((std::array{image->rgba[0], image->rgba[1], image->rgba[2], image->rgba[3]}),
              (std::array<std::uint8_t, 4>{255, 0, 0, 255}))
        << format;
    EXPECT_EQ(image->rgba[12 + 2], 255) << format;  // blue on the right
    EXPECT_EQ(image->rgba[12 + 3], 128) << format;  // and half transparent
  }
  // JPEG has no transparency and is lossy: opaque, and close to the colours.
  const auto jpeg = qel::runtime::gtk::decode_image(encoded("jpeg", false), ImageLimits{});
  ASSERT_TRUE(jpeg) << jpeg.error();
  EXPECT_EQ(jpeg->width, 4U);
  EXPECT_EQ(jpeg->rgba[3], 255);
  EXPECT_GT(jpeg->rgba[0], 200);
}

TEST(ImageDecoder, RefusesWhatIsNoPictureAndPicturesPastTheLimits) {
  EXPECT_FALSE(qel::runtime::gtk::decode_image(std::vector<std::uint8_t>{1, 2, 3}, {}));
  const std::string svg = "<svg xmlns='http://www.w3.org/2000/svg' width='4' height='4'/>";
  EXPECT_FALSE(
      qel::runtime::gtk::decode_image(std::vector<std::uint8_t>(svg.begin(), svg.end()), {}));

  // A PNG whose header claims 60000 x 60000 pixels (14 GB as RGBA): refused from the header.
  auto png = encoded("png");
  const auto put = [&](std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
      png[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
    }
  };
  put(16, 60000);  // IHDR width
  put(20, 60000);  // IHDR height
  put(29, crc32(png.data() + 12, 17));
  const auto hostile = qel::runtime::gtk::decode_image(png, ImageLimits{});
  ASSERT_FALSE(hostile);
  EXPECT_EQ(hostile.error(),
            "the image is 60000x60000 pixels; images may be at most 8192 pixels a side and "
            "16777216 pixels in all");

  ImageLimits small;
  small.max_pixels = 4;
  EXPECT_FALSE(qel::runtime::gtk::decode_image(encoded("png"), small));
  small = ImageLimits{};
  small.max_encoded_bytes = 10;
  EXPECT_FALSE(qel::runtime::gtk::decode_image(encoded("png"), small));
}

}  // namespace
