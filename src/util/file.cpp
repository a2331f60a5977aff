/*
 * Holds the parts of file handling that need no system call of their own: texts of paths for
 * display, handing over a handle, and reading a file whole.
 */
#include "util/file.hpp"

#include <utility>

#include "util/utf.hpp"
#include "util/wtf8.hpp"

namespace ruva::util {

std::string path_text_shown(std::string_view path_text) { return wtf8_to_utf8_lossy(path_text); }
std::string path_shown(const std::filesystem::path& path) { return path_text_shown(path_to_utf8(path)); }

// The source is left with -1, so two objects never own one handle.
File::File(File&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

File::~File() { close(); }

std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path) {
  auto file = File::open(path, File::Mode::Read);
  if (!file) return std::unexpected(file.error());
  std::string bytes;
  // The size only saves reallocations; a read of zero bytes decides the end, so a file that grows
  // meanwhile is still read on.
  if (auto size = file->size(); size && *size < (std::uint64_t{1} << 32)) bytes.reserve(static_cast<std::size_t>(*size));
  char buffer[1 << 16];
  for (;;) {
    auto n = file->read(buffer, sizeof buffer);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return bytes;
    bytes.append(buffer, *n);
  }
}

}  // namespace ruva::util
