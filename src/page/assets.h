#ifndef TARNPLC_PAGE_ASSETS_H_
#define TARNPLC_PAGE_ASSETS_H_

#include <optional>
#include <string_view>

// The operator page and everything it loads, built into the program so that
// nothing but "config" is needed beside the binary at run time.
struct Asset {
  std::string_view path;          // URL path, such as "/img/lamp_on.png"
  std::string_view content_type;  // texts carry "; charset=utf-8"
  std::string_view bytes;         // static storage, never freed
};

// The asset served at `url_path` ("/" is the page itself), or nullopt.
std::optional<Asset> FindAsset(std::string_view url_path);

// The content type served for a file name, chosen by its extension.
std::string_view ContentTypeFor(std::string_view path);

#endif  // TARNPLC_PAGE_ASSETS_H_
