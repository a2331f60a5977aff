#pragma once
// The pages built into the executable: a table of paths with their brotli streams.
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "fw/gtk/gtk_backend.hpp"

namespace ruva::fw::gtk {

struct EmbeddedPage {
  const char* path;  // absolute within the origin: "/index.html"
  std::size_t offset, packed_size, size;
};

// Provided by the generated file.
std::span<const EmbeddedPage> embedded_page_table();
const unsigned char* embedded_page_blob();

// The file at `path`, unpacked, with the content type of its extension.
std::optional<Asset> embedded_page(std::string_view path);
std::string content_type_for(std::string_view path);

}  // namespace ruva::fw::gtk
