/*
 * Checks a picture's dimensions against ImageLimits, and words the refusal for a picture past
 * them.
 */
#include "runtime/app/native_ui.hpp"

namespace qel::runtime {

bool image_fits(std::uint64_t width, std::uint64_t height, const ImageLimits& limits) {
  // A zero side fails. The side checks run first, so the product is taken only when both sides are
  // at most max_side, which is a 32-bit value, and the product cannot overflow 64 bits.
  return width > 0 && height > 0 && width <= limits.max_side && height <= limits.max_side &&
         width * height <= limits.max_pixels;
}

std::string image_too_large(std::uint64_t width, std::uint64_t height, const ImageLimits& limits) {
  return "the image is " + std::to_string(width) + "x" + std::to_string(height) +
         " pixels; images may be at most " + std::to_string(limits.max_side) +
         " pixels a side and " + std::to_string(limits.max_pixels) + " pixels in all";
}

}  // namespace qel::runtime
