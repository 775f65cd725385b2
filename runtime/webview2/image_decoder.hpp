// Pictures decoded by the Windows Imaging Component, with the size checked before any pixel
// is decoded.
#pragma once

#include <cstdint>
#include <span>

#include "runtime/app/native_ui.hpp"

namespace qel::runtime::webview2 {

Result<Image> decode_image(std::span<const std::uint8_t> bytes, const ImageLimits& limits);

}  // namespace qel::runtime::webview2
