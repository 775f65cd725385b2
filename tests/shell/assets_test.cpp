/*
 * Checks the built-in asset table that qel::config::make provides. Each listed path must be found
 * with its content type and non-empty bytes, and where a file on disk is named the served bytes
 * must equal that file byte for byte, whatever form the table stores them in. Further tests pin
 * the lookup rules: query and fragment are ignored, every other path must match exactly, and an
 * entry whose data cannot be turned back into content is found but not served.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "config/app_config.hpp"
#include "runtime/web/assets.hpp"

namespace {

// Reads the whole file in binary mode so the comparison sees raw bytes. A file that cannot be
// opened gives an empty string, which then fails the equality check against the non-empty asset.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(BuiltInAssets, EveryFileIsServedDecompressedWithItsContentType) {
  const auto config = qel::config::make();
  struct Row {
    const char* path;
    const char* type;
    std::string source;
  };
  // Both folders come from build definitions. The start page is compared with its copy in the
  // stamped folder, and the media files with the source folder.
  const std::string src = QEL_FRONTEND_SOURCE_DIR;
  const std::string stamped = QEL_FRONTEND_STAMPED_DIR;
  // A row whose source is empty is checked only for its type and non-empty bytes, as with the
  // start-screen script.
  const Row rows[] = {
      {"/index.html", "text/html", stamped + "/index.html"},
      {"/start-screen-words.js", "text/javascript", ""},
      {"/startup-sound.mp3", "audio/mpeg", src + "/startup-sound.mp3"},
      {"/startup-bg.jpg", "image/jpeg", src + "/startup-bg.jpg"},
      {"/startup-bg-onboarding.mp4", "video/mp4", src + "/startup-bg-onboarding.mp4"},
      {"/startup-bg-sword.jpg", "image/jpeg", src + "/startup-bg-sword.jpg"},
      {"/startup-bg-sword.mp4", "video/mp4", src + "/startup-bg-sword.mp4"},
      {"/startup-bg-village.jpg", "image/jpeg", src + "/startup-bg-village.jpg"},
      {"/startup-bg-village.mp4", "video/mp4", src + "/startup-bg-village.mp4"},
      {"/startup-bg-wildwest.jpg", "image/jpeg", src + "/startup-bg-wildwest.jpg"},
      {"/startup-bg-wildwest.mp4", "video/mp4", src + "/startup-bg-wildwest.mp4"},
  };
  // The count check makes the list exhaustive: an asset added to the table without a row here
  // fails the test.
  EXPECT_EQ(config.assets.entries().size(), std::size(rows));
  for (const auto& row : rows) {
    const auto asset = config.asset(row.path);
    ASSERT_TRUE(asset) << row.path;
    EXPECT_EQ(asset->content_type, row.type) << row.path;
    EXPECT_FALSE(asset->bytes.empty()) << row.path;
    if (!row.source.empty()) {
      // Equality with the file on disk is what shows the asset comes out decompressed and
      // unaltered.
      EXPECT_EQ(asset->bytes, read_file(row.source)) << row.path;
    }
  }
}

TEST(BuiltInAssets, TheStartPageCarriesTheHostedOriginOfTheBuild) {
  const auto page = qel::config::make().asset("/index.html");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->bytes.find("%QEL_HOSTED_ORIGIN%"), std::string::npos);
  EXPECT_NE(page->bytes.find("https://" QEL_HOSTED_HOST_FOR_TESTS), std::string::npos);
}

TEST(BuiltInAssets, QueryAndFragmentDoNotSelectAnotherAsset) {
  const auto config = qel::config::make();
  const auto page = config.asset("/index.html");
  ASSERT_TRUE(page);
  // Each variant, including a bare trailing "?", must give the very bytes of "/index.html".
  // Different query values therefore cannot select different content.
  for (const char* path :
       {"/index.html?recover=slow&attempt=3", "/index.html?recover=slow&attempt=1",
        "/index.html#top", "/index.html?"}) {
    const auto same = config.asset(path);
    ASSERT_TRUE(same) << path;
    EXPECT_EQ(same->bytes, page->bytes) << path;
  }
}

TEST(BuiltInAssets, PathsOutsideTheTableGetNothing) {
  const auto config = qel::config::make();
  // Lookup is exact and case-sensitive. There is no index for "/", no added leading slash, no
  // trimming of a trailing slash, no resolving of "..", no folder prefix, and no match for a
  // listed name with an extra suffix.
  for (const char* path : {"/", "", "/index.htm", "/INDEX.HTML", "index.html", "/index.html/",
                           "/../index.html", "/frontend/index.html", "/startup-bg.jpg.br"}) {
    EXPECT_FALSE(config.asset(path)) << path;
  }
}

TEST(BuiltInAssets, DamagedDataIsNotServed) {
  static const unsigned char garbage[] = {0xff, 0x00, 0x13, 0x37};
  const qel::runtime::EmbeddedAsset assets[] = {{"/x.html", garbage, 100}};
  const qel::runtime::AssetTable table(assets);
  // find only locates the entry by its path. serve must also produce the content from the stored
  // bytes, which fails for this data, so nothing is served.
  EXPECT_NE(table.find("/x.html"), nullptr);
  EXPECT_FALSE(table.serve("/x.html"));
}

}  // namespace
