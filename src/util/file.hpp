#pragma once
// Files opened by their native name (wide on Windows, so any name the system can hold opens),
// never inherited by child processes, with the system's error codes. Paths cross as UTF-8 text:
// a narrow std::filesystem::path on Windows reads bytes in the ANSI code page, so conversions go
// through these two functions.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace ruva::util {

std::filesystem::path path_from_utf8(std::string_view text);
std::string path_to_utf8(const std::filesystem::path& path);

class File {
 public:
  enum class Mode {
    Read,
    // Write a file that must not exist yet, readable and writable by its owner only (on Windows
    // the file takes the folder's inherited permissions: the user's profile folders are private).
    CreateNew,
  };

  static std::expected<File, std::error_code> open(const std::filesystem::path& path, Mode mode);

  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  // Bytes read into `buffer`; 0 at the end of the file.
  std::expected<std::size_t, std::error_code> read(void* buffer, std::size_t size);
  std::error_code write_all(std::string_view bytes);
  // Waits until the content is on the disk.
  std::error_code flush_to_disk();
  // The size the system reports, when it reports one.
  std::optional<std::uint64_t> size() const;
  void close();

 private:
  explicit File(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_;
};

// The length the system reports for `path` (following links; a folder's is the system's figure).
std::expected<std::uint64_t, std::error_code> file_length(const std::filesystem::path& path);

// The whole content of `path`.
std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path);

// Moves `from` over `to` in one step: a reader sees the old file or the new one, never neither.
std::error_code replace_file(const std::filesystem::path& from, const std::filesystem::path& to);
// Makes the names in `folder` durable after a replace (nothing to do where the replace itself is).
void flush_folder(const std::filesystem::path& folder);

}  // namespace ruva::util
