/*
 * Serves files embedded in the executable. A request path is cut at "?" or "#" and matched exactly
 * against the table by a linear scan. The match is Brotli-decompressed into a fresh buffer, with a
 * content type picked from its extension.
 */
#include "runtime/web/assets.hpp"

#include <array>
#include <utility>

#include <brotli/decode.h>

namespace qel::runtime {

std::string_view content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kTypes{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mp3", "audio/mpeg"},
      {".jpg", "image/jpeg"},
      {".mp4", "video/mp4"},
      {".css", "text/css"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".json", "application/json"},
  }};
  for (const auto& [ext, type] : kTypes) {
    // The first matching suffix wins and matching is case-sensitive, so "/a.PNG" is served as
    // application/octet-stream.
    if (path.ends_with(ext)) {
      return type;
    }
  }
  return "application/octet-stream";
}

std::string_view request_key(std::string_view request_path) {
  const auto end = request_path.find_first_of("?#");
  return end == std::string_view::npos ? request_path : request_path.substr(0, end);
}

const EmbeddedAsset* AssetTable::find(std::string_view request_path) const {
  const auto key = request_key(request_path);
  for (const auto& asset : assets_) {
    if (asset.path == key) {
      return &asset;
    }
  }
  return nullptr;
}

std::optional<ServedAsset> AssetTable::serve(std::string_view request_path) const {
  const EmbeddedAsset* asset = find(request_path);
  if (asset == nullptr) {
    return std::nullopt;
  }
  // The buffer is sized from the recorded decompressed size, so the decoder writes straight into
  // the returned string.
  ServedAsset served{std::string(asset->size, '\0'), content_type_for(asset->path)};
  std::size_t decoded = served.bytes.size();
  const auto result =
      BrotliDecoderDecompress(asset->compressed.size(), asset->compressed.data(), &decoded,
                              reinterpret_cast<std::uint8_t*>(served.bytes.data()));
  // decoded comes back as the number of bytes written. Output shorter than the recorded size
  // counts as damage, the same as a decoder error.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset->size) {
    return std::nullopt;
  }
  return served;
}

}  // namespace qel::runtime
