/*
 * Checks the embedded assets through the public lookup: the root path, file contents, paths that
 * must fail, and content types. The contents are compared with source files whose locations come
 * from build macros, so those files must be present when the tests run.
 */
#include "page/assets.h"

#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

TEST(AssetsTest, RootIsThePage) {
  std::optional<Asset> page = FindAsset("/");
  // Stops here on a miss, before the optional is dereferenced.
  ASSERT_TRUE(page);
  EXPECT_EQ(page->path, "/index.html");
  EXPECT_EQ(page->content_type, "text/html; charset=utf-8");
  EXPECT_NE(page->bytes.find("<title>TARN-PLC"), std::string_view::npos);
}

TEST(AssetsTest, JqueryIsServedAtItsVersionedPath) {
  std::optional<Asset> jquery = FindAsset("/js/jquery-1.12.4.min.js");
  ASSERT_TRUE(jquery);
  EXPECT_EQ(jquery->content_type, "text/javascript; charset=utf-8");
  EXPECT_NE(jquery->bytes.find("jQuery v1.12.4"), std::string_view::npos);
}

TEST(AssetsTest, EmbeddedBytesEqualTheSourceFile) {
  struct Case {
    const char* url;
    const char* file;
  } cases[] = {
      {"/index.html", TARNPLC_PAGE_WWW "/index.html"},
      {"/js/jquery-1.12.4.min.js", TARNPLC_JQUERY},
  };
  for (const Case& c : cases) {
    // Binary mode keeps line endings as they are on disk, for a byte-for-byte comparison.
    std::ifstream in(c.file, std::ios::binary);
    std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that cannot be opened also reads as empty, and is reported here by name.
    ASSERT_FALSE(source.empty()) << c.file;
    EXPECT_EQ(FindAsset(c.url)->bytes, source) << c.url;
  }
}

TEST(AssetsTest, UnknownPathsAreNotFound) {
  // Only "/" has an alias: the empty path, a missing leading slash and an extra trailing slash all
  // fail the exact match.
  for (const char* path : {"", "/nope.png", "index.html", "/index.html/", "/../CMakeLists.txt",
                           "/js/jquery.min.js"}) {
    EXPECT_FALSE(FindAsset(path)) << path;
  }
}

// The type depends on the name alone, so these paths need not be embedded; "/README" has no
// extension and takes the fallback.
TEST(AssetsTest, ContentTypes) {
  struct Case {
    const char* path;
    const char* type;
  } cases[] = {
      {"/app.js", "text/javascript; charset=utf-8"},
      {"/style.css", "text/css; charset=utf-8"},
      {"/img/lamp.png", "image/png"},
      {"/snd/smoke.wav", "audio/wav"},
      {"/favicon.ico", "image/x-icon"},
      {"/README", "application/octet-stream"},
  };
  for (const Case& c : cases) EXPECT_EQ(ContentTypeFor(c.path), c.type) << c.path;
}
