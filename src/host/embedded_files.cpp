/*
 * Serves the compiled-in interface files: a request path is reduced to a table key and matched
 * against the generated table, and a matching entry's brotli data is expanded in one call.
 */
#include "host/embedded_files.h"

#include <brotli/decode.h>

namespace qm::host {

const EmbeddedFile* findEmbeddedFile(std::string_view path) {
  // Example: "/?x=1#top" is cut at "?" to "/", which then becomes "/index.html".
  if (auto cut = path.find_first_of("?#"); cut != std::string_view::npos) {
    path = path.substr(0, cut);
  }
  if (path.empty() || path == "/") path = "/index.html";
  for (std::size_t i = 0; i < kEmbeddedFileCount; ++i) {
    if (path == kEmbeddedFiles[i].path) return &kEmbeddedFiles[i];
  }
  return nullptr;
}

std::optional<std::string> decompress(const EmbeddedFile& file) {
  std::string out(file.size, '\0');
  std::size_t size = out.size();
  const auto r = BrotliDecoderDecompress(file.compressedSize, file.data, &size,
                                         reinterpret_cast<uint8_t*>(out.data()));
  if (r != BROTLI_DECODER_RESULT_SUCCESS || size != file.size) return std::nullopt;
  return out;
}

}  // namespace qm::host
