// image:new, image:from-bytes, image:from-path, image:rgba, image:size and resources:close.
#include <filesystem>
#include <fstream>
#include <limits>
#include <vector>

#include "runtime/bridge/argument_reader.hpp"
#include "runtime/bridge/native_ops.hpp"

namespace qel::runtime::bridge {
namespace {

using nlohmann::json;

// Resources are kept per window label, so each add, lookup and close below is scoped to the
// calling window.
std::string label_of(const Call& call) {
  return call.window->label();
}

// A list of byte values 0..255 of at most `max` entries.
Result<std::vector<std::uint8_t>> byte_list(const Call& call, std::string_view key,
                                            std::size_t max) {
  // The length is checked before any entry is converted, so an oversized list fails before
  // allocating. Each entry must be an integer from 0 to 255: [0, 255] gives two bytes, while 256,
  // -1 or 1.5 fail with the same message.
  auto value = required(call, key);
  if (!value) {
    return fail(value.error());
  }
  const json& list = **value;
  if (!list.is_array()) {
    return fail(argument_error(call, key, "expected an array of numbers from 0 to 255"));
  }
  if (list.size() > max) {
    return fail(argument_error(call, key, "more than " + std::to_string(max) + " bytes"));
  }
  std::vector<std::uint8_t> bytes;
  bytes.reserve(list.size());
  for (const auto& b : list) {
    if (!b.is_number_integer() || b.get<std::int64_t>() < 0 || b.get<std::int64_t>() > 255) {
      return fail(argument_error(call, key, "expected an array of numbers from 0 to 255"));
    }
    bytes.push_back(static_cast<std::uint8_t>(b.get<std::int64_t>()));
  }
  return bytes;
}

Result<std::vector<std::uint8_t>> read_image_file(const std::string& text, std::size_t max) {
  // The text is taken byte for byte as UTF-8 through u8string, so a non-ASCII path is read the
  // same way on every platform.
  const std::filesystem::path path(std::u8string(text.begin(), text.end()));
  std::error_code error;
  // Only a regular file: a device or a pipe could be read from forever.
  if (!std::filesystem::is_regular_file(path, error)) {
    return fail("the image file cannot be read: it does not exist or is not a file");
  }
  // A failed size query and an oversized file give the same message. The limit is shown in MiB by
  // shifting right 20 bits, so a max of 20971520 bytes reads as 20 MiB.
  const auto size = std::filesystem::file_size(path, error);
  if (error || size > max) {
    return fail("the image file is larger than " + std::to_string(max >> 20U) + " MiB");
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return fail("the image file cannot be read");
  }
  // Exactly the size seen above is read; a file that shrank in between gives a short count and
  // fails.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (in.gcount() != static_cast<std::streamsize>(bytes.size())) {
    return fail("the image file cannot be read");
  }
  return bytes;
}

// The image is stored under the calling window as a shared const value, and the new resource id is
// the answer; a failed decode or a failed add is passed on.
Result<json> add_image(NativeContext& context, const Call& call, Result<Image> image) {
  if (!image) {
    return fail(image.error());
  }
  auto rid =
      context.resources->add(label_of(call), std::make_shared<const Image>(std::move(*image)));
  return rid ? Result<json>(*rid) : fail(rid.error());
}

// Decoding is left to the platform's native UI with the configured limits, and its result is
// checked again: a size beyond the limits, or an RGBA buffer other than width*height*4 bytes, is
// rejected. A 2 by 3 image must carry 24 bytes.
Result<Image> decode(Host& host, const NativeContext& context,
                     Result<std::vector<std::uint8_t>> bytes) {
  if (!bytes) {
    return fail(bytes.error());
  }
  NativeUi* ui = host.native_ui();
  if (ui == nullptr) {
    return fail("images cannot be decoded on this platform");
  }
  auto image = ui->decode_image(*bytes, context.image_limits);
  if (image && (!image_fits(image->width, image->height, context.image_limits) ||
                image->rgba.size() != std::size_t{image->width} * image->height * 4)) {
    return fail("the image could not be decoded");
  }
  return image;
}

}  // namespace

// Reads an image named by its resource id inside another argument, such as a menu item's icon. The
// id must fit in 32 bits and name an image owned by the calling window.
Result<std::shared_ptr<const Image>> image_argument(NativeContext& context, const Call& call,
                                                    std::string_view key, const json& value) {
  auto rid = as_count(call, key, value, std::numeric_limits<std::uint32_t>::max());
  if (!rid) {
    return fail(rid.error());
  }
  auto image = context.resources->find_as<std::shared_ptr<const Image>>(
      label_of(call), static_cast<Rid>(*rid), "an image");
  // The answer shares ownership of the image, so the holder keeps its pixels even if the resource
  // is closed later.
  return image ? Result<std::shared_ptr<const Image>>(**image) : fail(image.error());
}

void add_image_operations(BuiltIns& ops, const std::shared_ptr<NativeContext>& context) {
  ops["image:new"] = [context](Host&, const Call& call) -> Result<json> {
    const auto& limits = context->image_limits;
    auto width = count_argument(call, "width", limits.max_side);
    auto height = count_argument(call, "height", limits.max_side);
    if (!width || !height) {
      return fail(!width ? width.error() : height.error());
    }
    // The size is checked before the pixels are read.
    if (!image_fits(*width, *height, limits)) {
      return fail(image_too_large(*width, *height, limits));
    }
    // Both sides have passed image_fits, so width*height*4 is the exact byte count: 2 by 3 needs
    // 24. byte_list rejects a longer list and the check below rejects a shorter one.
    const std::size_t expected = *width * *height * 4;
    auto rgba = byte_list(call, "rgba", expected);
    if (!rgba) {
      return fail(rgba.error());
    }
    if (rgba->size() != expected) {
      return fail(argument_error(call, "rgba",
                                 "expected " + std::to_string(expected) +
                                     " bytes (width x height x 4), got " +
                                     std::to_string(rgba->size())));
    }
    return add_image(*context, call,
                     Image{static_cast<std::uint32_t>(*width), static_cast<std::uint32_t>(*height),
                           std::move(*rgba)});
  };
  ops["image:from-bytes"] = [context](Host& host, const Call& call) -> Result<json> {
    return add_image(
        *context, call,
        decode(host, *context, byte_list(call, "bytes", context->image_limits.max_encoded_bytes)));
  };
  // The path comes from the page; only a regular file of at most max_encoded_bytes is read and
  // decoded.
  ops["image:from-path"] = [context](Host& host, const Call& call) -> Result<json> {
    auto path = string_argument(call, "path");
    if (!path) {
      return fail(path.error());
    }
    return add_image(
        *context, call,
        decode(host, *context, read_image_file(*path, context->image_limits.max_encoded_bytes)));
  };
  ops["image:rgba"] = [context](Host&, const Call& call) -> Result<json> {
    auto rid = rid_argument(call, "rid");
    if (!rid) {
      return fail(rid.error());
    }
    auto image =
        context->resources->find_as<std::shared_ptr<const Image>>(label_of(call), *rid, "an image");
    if (!image) {
      return fail(image.error());
    }
    // The pixels go back as a JSON array of numbers, four per pixel in RGBA order.
    return json((**image)->rgba);
  };
  ops["image:size"] = [context](Host&, const Call& call) -> Result<json> {
    auto rid = rid_argument(call, "rid");
    if (!rid) {
      return fail(rid.error());
    }
    auto image =
        context->resources->find_as<std::shared_ptr<const Image>>(label_of(call), *rid, "an image");
    if (!image) {
      return fail(image.error());
    }
    return json{{"width", (**image)->width}, {"height", (**image)->height}};
  };
  // Closing may take away an image or a menu that a tray icon shows, so the window's trays are
  // given their settings again from what remains.
  ops["resources:close"] = [context](Host&, const Call& call) -> Result<json> {
    auto rid = rid_argument(call, "rid");
    if (!rid) {
      return fail(rid.error());
    }
    auto closed = context->resources->close(label_of(call), *rid);
    if (!closed) {
      return fail(closed.error());
    }
    refresh_trays(*context, label_of(call));
    return json(nullptr);
  };
}

}  // namespace qel::runtime::bridge
