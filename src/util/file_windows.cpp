#include <windows.h>

#include <utility>

#include "util/file.hpp"
#include "util/wtf8.hpp"

namespace ruva::util {

namespace {
std::error_code last_error() { return {static_cast<int>(::GetLastError()), std::system_category()}; }
HANDLE native(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }
constexpr std::intptr_t kClosed = -1;  // INVALID_HANDLE_VALUE
}  // namespace

std::filesystem::path path_from_utf8(std::string_view text) {
  // An encoded lone surrogate is the unit path_to_utf8 found; other malformed bytes name no file
  // Windows can hold: each becomes U+FFFD rather than an exception.
  auto units = wtf8_to_utf16(text);
  return std::filesystem::path(std::wstring(units.begin(), units.end()));
}

std::string path_to_utf8(const std::filesystem::path& path) {
  // A lone surrogate (Windows allows them in names) is written as its three bytes, which no
  // UTF-8 check accepts: the name stays distinct from any valid one, as raw bytes do on Linux,
  // and path_from_utf8 gives back the same name.
  const auto& native = path.native();
  return utf16_to_wtf8(std::u16string(native.begin(), native.end()));
}

std::expected<std::uint64_t, std::error_code> file_length(const std::filesystem::path& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return std::unexpected(last_error());
  return (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
}

std::expected<File, std::error_code> File::open(const std::filesystem::path& path, Mode mode) {
  // No security attributes: the handle is not inherited. Readers share delete, so a file being
  // read can still be replaced or removed, as on POSIX.
  HANDLE handle = mode == Mode::Read
                      ? ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)
                      : ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(last_error());
  return File(reinterpret_cast<std::intptr_t>(handle));
}

void File::close() {
  if (handle_ != kClosed) ::CloseHandle(native(std::exchange(handle_, kClosed)));
}

std::expected<std::size_t, std::error_code> File::read(void* buffer, std::size_t size) {
  DWORD got = 0;
  const DWORD want = size > MAXDWORD ? MAXDWORD : static_cast<DWORD>(size);
  if (!::ReadFile(native(handle_), buffer, want, &got, nullptr)) return std::unexpected(last_error());
  return got;
}

std::error_code File::write_all(std::string_view bytes) {
  for (std::size_t written = 0; written < bytes.size();) {
    const std::size_t left = bytes.size() - written;
    DWORD put = 0;
    if (!::WriteFile(native(handle_), bytes.data() + written, left > MAXDWORD ? MAXDWORD : static_cast<DWORD>(left),
                     &put, nullptr))
      return last_error();
    written += put;
  }
  return {};
}

std::error_code File::flush_to_disk() {
  if (!::FlushFileBuffers(native(handle_))) return last_error();
  return {};
}

std::optional<std::uint64_t> File::size() const {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(native(handle_), &size) || size.QuadPart < 0) return std::nullopt;
  return static_cast<std::uint64_t>(size.QuadPart);
}

std::error_code replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Write-through: the call returns once the rename is on the disk, so no folder flush follows.
  if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return last_error();
  return {};
}

void flush_folder(const std::filesystem::path&) {}

}  // namespace ruva::util
