/*
 * Decodes one encoded picture into 32-bit RGBA pixels through the Windows Imaging Component. The
 * steps run in a fixed order: the encoded byte count first, then the container format against a
 * short list, then the first frame's size, read from its header, against the limits, and only then
 * are the pixels converted and copied. Any failure after the factory is made gives the same
 * not-an-image text, except the size checks, which give their own.
 */
#include "runtime/webview2/image_decoder.hpp"

// clang-format off
#include "runtime/webview2/sdk.hpp"
#include <wincodec.h>
// clang-format on

#include "runtime/webview2/com_ptr.hpp"

namespace qel::runtime::webview2 {
namespace {

// CLSID_WICImagingFactory1, present on every Windows since Vista (and in Wine).
constexpr CLSID kImagingFactory = {
    0xcacaf262, 0x9370, 0x4615, {0xa1, 0x3b, 0x9f, 0x55, 0x39, 0xda, 0x4c, 0x0a}};

// One message for every parsing or conversion failure, so the text is the same whatever step
// refused the bytes.
constexpr std::string_view kNotAnImage = "the bytes are not a PNG, JPEG, ICO, GIF or BMP image";

// Only these five containers pass. Any other format that a codec on the system can detect is
// refused after detection, with the not-an-image text.
bool allowed_container(const GUID& format) {
  return IsEqualGUID(format, GUID_ContainerFormatPng) != FALSE ||
         IsEqualGUID(format, GUID_ContainerFormatJpeg) != FALSE ||
         IsEqualGUID(format, GUID_ContainerFormatIco) != FALSE ||
         IsEqualGUID(format, GUID_ContainerFormatGif) != FALSE ||
         IsEqualGUID(format, GUID_ContainerFormatBmp) != FALSE;
}

}  // namespace

Result<Image> decode_image(std::span<const std::uint8_t> bytes, const ImageLimits& limits) {
  // Checked before any byte is read. The message gives the limit in whole MiB by shifting right 20
  // bits: 10485760 gives "10 MiB", while a limit under 1 MiB reads "0 MiB".
  if (bytes.size() > limits.max_encoded_bytes) {
    return fail("the image file is larger than " + std::to_string(limits.max_encoded_bytes >> 20U) +
                " MiB");
  }
  // CoCreateInstance fails, among other cases, when COM is not initialized on the calling thread;
  // every failure here gives the same message.
  ComPtr<IWICImagingFactory> factory;
  if (FAILED(CoCreateInstance(kImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                              __uuidof(IWICImagingFactory),
                              reinterpret_cast<void**>(factory.put())))) {
    return fail("the system's image decoders are not available");
  }
  ComPtr<IWICStream> stream;
  ComPtr<IWICBitmapDecoder> decoder;
  ComPtr<IWICBitmapFrameDecode> frame;
  // Filled by GetContainerFormat. The chain below stops at the first failing step, because ||
  // short-circuits, so no later call works on a pointer that an earlier step left empty.
  GUID container{};
  // The stream reads the caller's bytes in place; nothing writes to them.
  if (FAILED(factory->CreateStream(stream.put())) ||
      FAILED(stream->InitializeFromMemory(const_cast<BYTE*>(bytes.data()),
                                          static_cast<DWORD>(bytes.size()))) ||
      FAILED(factory->CreateDecoderFromStream(stream.get(), nullptr, WICDecodeMetadataCacheOnDemand,
                                              decoder.put())) ||
      FAILED(decoder->GetContainerFormat(&container)) || !allowed_container(container) ||
      FAILED(decoder->GetFrame(0, frame.put()))) {
    return fail(std::string(kNotAnImage));
  }
  // The frame's header gives the size; no pixel has been decoded yet.
  UINT width = 0;
  UINT height = 0;
  if (FAILED(frame->GetSize(&width, &height))) {
    return fail(std::string(kNotAnImage));
  }
  // The limits are checked against the header's size alone, so a picture that claims a huge size
  // is refused before any buffer is allocated for it.
  if (!image_fits(width, height, limits)) {
    return fail(image_too_large(width, height, limits));
  }
  ComPtr<IWICBitmapSource> rgba;
  // Converts from the frame's own pixel format to 8 bits per channel in R, G, B, A order, four
  // bytes a pixel.
  if (FAILED(WICConvertBitmapSource(GUID_WICPixelFormat32bppRGBA, frame.get(), rgba.put()))) {
    return fail(std::string(kNotAnImage));
  }
  // The size is computed in std::size_t, starting from std::size_t{width}, so the product is not
  // taken in 32-bit UINT; 100 × 50 pixels gives 20000 bytes.
  Image image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
  // A null rectangle copies the whole frame, rows of width * 4 bytes, into a buffer whose size
  // bounds the copy.
  if (FAILED(rgba->CopyPixels(nullptr, width * 4, static_cast<UINT>(image.rgba.size()),
                              image.rgba.data()))) {
    return fail(std::string(kNotAnImage));
  }
  return image;
}

}  // namespace qel::runtime::webview2
