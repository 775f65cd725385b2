// Built-in assets: files compiled into the executable Brotli-compressed and decompressed
// when a page asks for them.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qel::runtime {

struct EmbeddedAsset {
  std::string_view path;  // request path, e.g. "/index.html"
  std::span<const unsigned char> compressed;
  std::size_t size = 0;  // decompressed size
};

struct ServedAsset {
  std::string bytes;
  std::string_view content_type;
};

// Content type by file extension; "application/octet-stream" when unknown.
std::string_view content_type_for(std::string_view path);

// The request path without its query and fragment.
std::string_view request_key(std::string_view request_path);

class AssetTable {
 public:
  AssetTable() = default;
  explicit AssetTable(std::span<const EmbeddedAsset> assets) : assets_(assets) {}

  const EmbeddedAsset* find(std::string_view request_path) const;
  // The decompressed asset, or nothing when the path is not in the table (or its data is
  // damaged, which a build never produces).
  std::optional<ServedAsset> serve(std::string_view request_path) const;
  std::span<const EmbeddedAsset> entries() const { return assets_; }

 private:
  std::span<const EmbeddedAsset> assets_;
};

}  // namespace qel::runtime
