/*
 * Wraps POSIX descriptors and reports failures mostly as errno codes. A File holds the descriptor
 * that open gives it; read, write_all, flush_to_disk and size work on that descriptor until close
 * swaps it for -1. To replace a file so that it survives a crash, write and flush the new one,
 * rename it with replace_file, then call flush_folder, since the rename is a change to the
 * directory.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <utility>

#include "util/file.hpp"

namespace ruva::util {

namespace {
std::error_code last_error() { return {errno, std::system_category()}; }
}  // namespace

std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(std::string(text)); }

std::string path_to_utf8(const std::filesystem::path& path) { return path.native(); }

std::expected<std::uint64_t, std::error_code> file_length(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::unexpected(last_error());
  return static_cast<std::uint64_t>(info.st_size);
}

std::expected<File, std::error_code> File::open(const std::filesystem::path& path, Mode mode) {
  // With O_EXCL, writing fails with EEXIST when the name is taken, so an existing file is never
  // truncated.
  int flags = mode == Mode::Read ? O_RDONLY : O_WRONLY | O_CREAT | O_EXCL;
  int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(last_error());
  return File(fd);
}

void File::close() {
  if (handle_ >= 0) ::close(static_cast<int>(std::exchange(handle_, -1)));
}

std::expected<std::size_t, std::error_code> File::read(void* buffer, std::size_t size) {
  for (;;) {
    ssize_t n = ::read(static_cast<int>(handle_), buffer, size);
    // 0 means end of file when `size` is not 0; a count below `size` is no error, so a caller
    // wanting more reads again.
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(last_error());
  }
}

std::error_code File::write_all(std::string_view bytes) {
  for (std::size_t written = 0; written < bytes.size();) {
    ssize_t n = ::write(static_cast<int>(handle_), bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    // The system may take only part: if it takes 4 of 10 bytes, the next pass sends the remaining
    // 6.
    written += static_cast<std::size_t>(n);
  }
  return {};
}

std::error_code File::flush_to_disk() {
  if (::fsync(static_cast<int>(handle_)) != 0) return last_error();
  return {};
}

std::optional<std::uint64_t> File::size() const {
  struct stat info {};
  if (::fstat(static_cast<int>(handle_), &info) != 0 || info.st_size < 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_size);
}

std::error_code replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
  return {};
}

void flush_folder(const std::filesystem::path& folder) {
  // An empty folder, as parent_path() gives for a bare file name, stands for the current
  // directory.
  if (int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

}  // namespace ruva::util
