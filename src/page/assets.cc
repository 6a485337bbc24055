/*
 * Looks up files built into the program by URL path and pairs each with a content type. FindAsset
 * searches the embedded table from the start for an exact path and asks ContentTypeFor for the
 * type; the result views the table's bytes without copying them.
 */
#include "page/assets.h"

#include "page/embedded_files.h"

namespace {

struct TypeByExtension {
  std::string_view extension;
  std::string_view content_type;
};

const TypeByExtension kTypes[] = {
    {".html", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".json", "application/json; charset=utf-8"},
    {".txt", "text/plain; charset=utf-8"},
    {".svg", "image/svg+xml; charset=utf-8"},
    {".png", "image/png"},
    {".gif", "image/gif"},
    {".jpg", "image/jpeg"},
    {".ico", "image/x-icon"},
    {".wav", "audio/wav"},
};

bool EndsWith(std::string_view text, std::string_view tail) {
  // The length test must come first: for a shorter text the subtraction would wrap and compare
  // would throw.
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

std::string_view ContentTypeFor(std::string_view path) {
  for (const TypeByExtension& type : kTypes) {
    // The match is case-sensitive, so "/a.PNG" gets the fallback type below.
    if (EndsWith(path, type.extension)) return type.content_type;
  }
  return "application/octet-stream";
}

std::optional<Asset> FindAsset(std::string_view url_path) {
  if (url_path == "/") url_path = "/index.html";
  for (size_t i = 0; i < kEmbeddedFileCount; ++i) {
    const EmbeddedFile& file = kEmbeddedFiles[i];
    if (url_path == file.path) {
      return Asset{file.path, ContentTypeFor(file.path),
                   std::string_view(reinterpret_cast<const char*>(file.data), file.size)};
    }
  }
  return std::nullopt;
}
