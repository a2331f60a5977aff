#pragma once
// Reading a released file within a byte limit, and the MIME type a page is told for it.
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "util/result.hpp"

namespace ruva::capture {

// Every file or image input a page may read: 64 MiB.
inline constexpr std::uint64_t kFileReadLimit = 67'108'864;
inline constexpr const char* kReadLimitExceeded = "File changed or exceeded the read limit.";

// The file's bytes, read until its end but never more than `limit` + 1 bytes, so a file that grew
// since its size was checked is refused (kReadLimitExceeded) instead of read whole. Open and read
// failures answer the system's description.
util::Result<std::vector<std::uint8_t>> read_file_checked(std::string_view path, std::uint64_t limit);
// The same, appending the file's bytes to `out` (which keeps what it held before), so a caller
// that answers a header before the bytes holds the file in memory once.
util::Result<void> append_file_checked(std::string_view path, std::uint64_t limit, std::vector<std::uint8_t>& out);

// The file's length as the file system reports it (links followed).
util::Result<std::uint64_t> file_length(std::string_view path);

// By the file name's extension, lower-cased (the text after the last dot; a name that starts with
// its only dot has none); "application/octet-stream" for no extension or one not listed.
std::string_view mime_for_extension(std::string_view file_name);

// The final component of `path` (after the last "/" or "\\"), or the whole path when it has
// none; invalid UTF-8 is replaced with U+FFFD.
std::string final_component(std::string_view path);

}  // namespace ruva::capture
