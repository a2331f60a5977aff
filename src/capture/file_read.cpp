/*
 * Reads whole files into memory under a size limit and derives display names and MIME types from
 * paths. The reader does not trust the reported size: it counts the bytes it gets and stops one
 * past the limit. Failures come back as error texts, with the caller's buffer cut back to its
 * former length. Paths arrive as UTF-8, and the functions that touch the disk refuse one
 * containing a NUL.
 */
#include "capture/file_read.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <limits>
#include <utility>

#include "util/file.hpp"
#include "util/os_error.hpp"
#include "util/utf.hpp"

namespace ruva::capture {

using util::os_error_text;

namespace {

// Read sizes start small and double after each successful read up to the larger value, so small
// files stay cheap and big ones need few calls.
constexpr std::size_t kFirstRead = 8 * 1024;
constexpr std::size_t kLargestRead = 1024 * 1024;

}  // namespace

util::Result<std::vector<std::uint8_t>> read_file_checked(std::string_view path, std::uint64_t limit) {
  std::vector<std::uint8_t> bytes;
  RUVA_TRY(append_file_checked(path, limit, bytes));
  return bytes;
}

// Appends behind what the buffer already holds, such as a header, and never alters those bytes.
// With limit 100 the budget is 101: a file of exactly 100 bytes ends with total 100 and passes,
// while a longer one stops at 101 and fails.
util::Result<void> append_file_checked(std::string_view path, std::uint64_t limit, std::vector<std::uint8_t>& out) {
  // A NUL would end the name early and name another file.
  if (path.find('\0') != std::string_view::npos)
    return util::fail(os_error_text(std::make_error_code(std::errc::invalid_argument)));
  auto file = util::File::open(util::path_from_utf8(path), util::File::Mode::Read);
  if (!file) return util::fail(os_error_text(file.error()));
  // One byte past the limit tells a file that is too long from one that fits exactly.
  const std::uint64_t budget = limit == std::numeric_limits<std::uint64_t>::max() ? limit : limit + 1;

  // The reported size only sizes the buffer; the read itself decides where the file ends. Sizing
  // it up front keeps a large file in memory once instead of copying it while the buffer grows.
  const std::size_t start = out.size();
  // The extra byte leaves room for the read that finds the end. For a 10-byte file and an empty
  // buffer 11 bytes are reserved: the first read gets 10, the next asks for 1, gets 0 and ends the
  // loop without growing the buffer.
  if (auto size = file->size(); size && *size > 0)
    out.reserve(start + static_cast<std::size_t>(std::min<std::uint64_t>(*size + 1, budget)));

  std::uint64_t total = 0;
  std::size_t chunk = kFirstRead;
  while (total < budget) {
    auto want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, budget - total));
    const std::size_t at = out.size();
    // With no room left the full chunk stands and the resize below grows the buffer, as happens
    // when the file is longer than reported or gave no size.
    if (const std::size_t room = out.capacity() - at; room > 0) want = std::min(want, room);  // no regrowth
    out.resize(at + want);
    const auto got = file->read(out.data() + at, want);
    if (!got) {
      // Drops the partial content, so the caller sees its buffer at the old length.
      out.resize(start);
      return util::fail(os_error_text(got.error()));
    }
    // A read may return fewer bytes than asked for; the unused tail is cut before the next one
    // appends.
    out.resize(at + *got);
    if (*got == 0) break;
    total += *got;
    chunk = std::min(chunk * 2, kLargestRead);
  }
  if (total > limit) {
    out.resize(start);
    return util::fail(kReadLimitExceeded);
  }
  return {};
}

// Expects a bare file name, not a path. The result points to static text and so outlives the
// argument.
std::string_view mime_for_extension(std::string_view file_name) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"png", "image/png"},        {"apng", "image/png"},
      {"jpg", "image/jpeg"},       {"jpeg", "image/jpeg"},
      {"jfif", "image/jpeg"},      {"pjp", "image/jpeg"},
      {"gif", "image/gif"},        {"webp", "image/webp"},
      {"avif", "image/avif"},      {"bmp", "image/bmp"},
      {"heic", "image/heic"},      {"heif", "image/heif"},
      {"jxl", "image/jxl"},        {"tif", "image/tiff"},
      {"tiff", "image/tiff"},      {"svg", "image/svg+xml"},
      {"ico", "image/x-icon"},     {"tga", "image/x-tga"},
      {"dds", "image/vnd-ms.dds"}, {"pnm", "image/x-portable-anymap"},
      {"ppm", "image/x-portable-anymap"}, {"pgm", "image/x-portable-anymap"},
      {"pbm", "image/x-portable-anymap"}, {"pdf", "application/pdf"},
      {"json", "application/json"}, {"csv", "text/csv"},
      {"htm", "text/html"},        {"html", "text/html"},
      {"md", "text/markdown"},     {"txt", "text/plain"},
      {"log", "text/plain"},       {"ini", "text/plain"},
      {"yml", "text/plain"},       {"yaml", "text/plain"},
      {"toml", "text/plain"},      {"xml", "text/plain"},
      {"sql", "text/plain"},       {"tsx", "text/plain"},
      {"css", "text/plain"},       {"bat", "text/plain"},
      {"cmd", "text/plain"},       {"ps1", "text/plain"},
      {"sh", "text/plain"},        {"py", "text/plain"},
      {"js", "text/plain"},        {"ts", "text/plain"},
      {"rs", "text/plain"},
  };
  constexpr std::string_view kUnknown = "application/octet-stream";
  const auto dot = file_name.rfind('.');
  // A leading dot starts a hidden name, not an extension, so ".png" is unknown. ".." needs its own
  // test because its last dot is at index 1.
  if (dot == std::string_view::npos || dot == 0 || file_name == "..") return kUnknown;
  std::string extension(file_name.substr(dot + 1));
  // Lowers ASCII letters only, independent of the locale: "photo.PNG" matches "png". Only the last
  // extension counts, so "a.tar.gz" looks up "gz" and stays unknown.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
  for (const auto& [known, mime] : kTypes)
    if (known == extension) return mime;
  return kUnknown;
}

// The length can change before the file is read, so append_file_checked enforces its limit by
// itself.
util::Result<std::uint64_t> file_length(std::string_view path) {
  if (path.find('\0') != std::string_view::npos)
    return util::fail(os_error_text(std::make_error_code(std::errc::invalid_argument)));
  auto length = util::file_length(util::path_from_utf8(path));
  if (!length) return util::fail(os_error_text(length.error()));
  return *length;
}

std::string final_component(std::string_view path) {
  // Both separators, as Windows paths have them.
  const auto slash = path.find_last_of("/\\");
  // "C:\docs\a.txt" gives "a.txt"; a path ending in a separator gives an empty name and takes the
  // branch below.
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // No name to take: the whole path stands in, made valid UTF-8 like a name would be.
  if (name.empty() || name == "." || name == "..") return util::utf8_lossy(path);
  return util::utf8_lossy(name);
}

}  // namespace ruva::capture
