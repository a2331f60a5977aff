/*
 * Finds a page by its exact path in the built-in table, unpacks its brotli stream from the shared
 * blob and adds a content type derived from the extension.
 */
#include "fw/gtk/embedded_pages.hpp"

#include <brotli/decode.h>

#include <map>
#include <string>

namespace ruva::fw::gtk {

std::string content_type_for(std::string_view path) {
  static const std::map<std::string, std::string, std::less<>> types = {
      {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},         {".map", "application/json"},
      {".svg", "image/svg+xml"},             {".png", "image/png"},
      {".jpg", "image/jpeg"},                {".jpeg", "image/jpeg"},
      {".webp", "image/webp"},               {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},              {".woff", "font/woff"},
      {".wasm", "application/wasm"},         {".txt", "text/plain; charset=utf-8"},
  };
  auto slash = path.rfind('/');
  auto dot = path.rfind('.');
  // A dot before the last slash belongs to a directory: in "/v1.2/readme" the dot is at 3 and the
  // slash at 5, so there is no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return "application/octet-stream";
  // The lookup is case-sensitive, so ".PNG" gets the general binary type.
  auto it = types.find(path.substr(dot));
  return it == types.end() ? "application/octet-stream" : it->second;
}

std::optional<Asset> embedded_page(std::string_view path) {
  for (const auto& page : embedded_page_table()) {
    if (path != page.path) continue;
    Asset asset{std::string(page.size, '\0'), content_type_for(path)};
    // Goes in as the room in the buffer and comes back as the number of bytes written.
    std::size_t size = page.size;
    auto status = BrotliDecoderDecompress(page.packed_size, embedded_page_blob() + page.offset, &size,
                                          reinterpret_cast<std::uint8_t*>(asset.bytes.data()));
    // A stream that unpacks to fewer bytes than the table says is refused as well, since the rest
    // of the buffer would still be zeros.
    if (status != BROTLI_DECODER_RESULT_SUCCESS || size != page.size) return std::nullopt;
    return asset;
  }
  return std::nullopt;
}

}  // namespace ruva::fw::gtk
