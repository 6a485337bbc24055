#ifndef TARNPLC_PAGE_EMBEDDED_FILES_H_
#define TARNPLC_PAGE_EMBEDDED_FILES_H_

#include <cstddef>

// The table that tarnplc_embed generates at build time; only assets.cc reads it.
struct EmbeddedFile {
  const char* path;  // URL path
  const unsigned char* data;
  size_t size;
};

extern const EmbeddedFile kEmbeddedFiles[];
extern const size_t kEmbeddedFileCount;

#endif  // TARNPLC_PAGE_EMBEDDED_FILES_H_
