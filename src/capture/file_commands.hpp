#pragma once
// The pages' file and clipboard-image readers: `read_ticketed` (a released file as raw bytes),
// `pick_files` (the open dialog, releasing what was chosen) and `read_clipboard_image`.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/command_table.hpp"
#include "util/result.hpp"

namespace ruva::capture {

// `pick_files` keeps at most this many of the chosen paths.
inline constexpr std::size_t kPickedFilesLimit = 100;

// A clipboard image as the platform hands it over.
struct ClipboardImageData {
  std::string mime;
  std::string base64;
};
// Reads the clipboard's image: nothing when there is none; blocking.
using ClipboardImageReader = std::function<util::Result<std::optional<ClipboardImageData>>()>;

// "File is too large (64 MiB). Maximum supported size is 64 MiB.": the size in whole MiB.
std::string file_too_large_text(std::uint64_t size);

// The start of a `read_ticketed` body: the header's length as 4 bytes little-endian, then the
// compact JSON header {"mime","size","name"}. The file's bytes follow it.
std::vector<std::uint8_t> ticketed_file_header(std::string_view mime, std::uint64_t size, std::string_view name);

void register_file_commands(core::CommandTable& table, ClipboardImageReader read_clipboard_image);

}  // namespace ruva::capture
