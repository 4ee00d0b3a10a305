#pragma once
// The interface files compiled into the desktop host: path → brotli-compressed bytes, with the
// original size for one-shot decoding. The table is generated at build time from the built
// interface (tool/embed_files.cpp).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qm::host {

struct EmbeddedFile {
  const char* path;  // "/index.html"
  const unsigned char* data;
  std::size_t compressedSize;
  std::size_t size;
};

extern const EmbeddedFile kEmbeddedFiles[];
extern const std::size_t kEmbeddedFileCount;

// The file's entry for a request path ("/" is /index.html; a query or fragment is ignored);
// nothing for an unknown path.
const EmbeddedFile* findEmbeddedFile(std::string_view path);

// The file's original bytes; nothing when the stored data does not decode to its recorded size.
std::optional<std::string> decompress(const EmbeddedFile& file);

}  // namespace qm::host
