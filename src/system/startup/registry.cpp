/*
 * Reads, writes and removes single string values for the current user. Each operation opens its
 * key through an OpenKey, which closes it on every way out, and sorts the status codes into done,
 * absent or failed. Text is converted to UTF-16 on the way in and back on the way out with lone
 * surrogates kept, so a path survives the round trip unchanged.
 */
#include "system/startup/registry.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "util/utf.hpp"
#include "util/wtf8.hpp"
#include "win32/registry.hpp"

namespace ruva::system::startup {

namespace {

constexpr win32::LSTATUS kSuccess = 0;
constexpr win32::LSTATUS kFileNotFound = 2;
constexpr win32::LSTATUS kPathNotFound = 3;
// Windows answers this when the value exists but its data did not fit the buffer.
constexpr win32::LSTATUS kMoreData = 234;

std::string query_failed(win32::LSTATUS status) {
  return fmt::format("Windows registry query failed with error {}.", status);
}

// Closes the key when the helper leaves, whichever way it does.
class OpenKey {
 public:
  OpenKey() = default;
  OpenKey(const OpenKey&) = delete;
  OpenKey& operator=(const OpenKey&) = delete;
  ~OpenKey() {
    // After a refused open there is no key to close, which is why the flag is kept apart from the
    // handle.
    if (opened_) (void)win32::registry().RegCloseKey(key_);
  }
  // Marks the key as open before the call that fills it has run, so the caller must call failed()
  // when that call is refused.
  win32::HKEY* out() {
    opened_ = true;
    return &key_;
  }
  void failed() { opened_ = false; }
  win32::HKEY get() const { return key_; }

 private:
  win32::HKEY key_{};
  bool opened_ = false;
};

}  // namespace

std::u16string registry_text(std::string_view text) {
  // A path read from the system keeps its lone surrogates (WTF-8) and is written back as it was.
  return util::wtf8_to_utf16(text);
}

util::Result<Presence> registry_error_to_presence(win32::LSTATUS status) {
  if (status == kSuccess || status == kMoreData) return Presence::Present;
  if (status == kFileNotFound || status == kPathNotFound) return Presence::Absent;
  return util::fail(query_failed(status));
}

util::Result<std::optional<std::string>> registry_query_string(std::string_view key, std::string_view name) {
  auto& reg = win32::registry();
  const std::u16string value_name = registry_text(name);
  OpenKey opened;
  win32::LSTATUS status = reg.RegOpenKeyExW(win32::kHKEY_CURRENT_USER, registry_text(key), opened.out());
  if (status != kSuccess) {
    opened.failed();
    // A key that cannot be opened holds no value to read, whatever the mapping says of its status.
    if (auto presence = registry_error_to_presence(status); !presence) return util::fail(presence.error());
    return std::optional<std::string>();
  }
  // The first query passes no buffer and only learns the type and the size in bytes; the second
  // one fetches the data.
  win32::DWORD type = win32::kREG_NONE;
  win32::DWORD size = 0;
  status = reg.RegQueryValueExW(opened.get(), value_name, &type, nullptr, &size);
  if (RUVA_TRY(registry_error_to_presence(status)) == Presence::Absent) return std::optional<std::string>();
  // Other text types, such as REG_EXPAND_SZ, also count as no value; nothing is expanded or
  // converted.
  if (type != win32::kREG_SZ) return std::optional<std::string>();
  // Room for every byte, rounded up to whole units, and at least one unit.
  std::size_t units = std::max<std::size_t>(size / 2 + size % 2, 1);
  // A size of 7 bytes gives 4 units and so an 8-byte buffer; a size of 0 still gives one unit,
  // which reads as empty text.
  std::vector<std::uint8_t> data;
  win32::DWORD buffer_size = static_cast<win32::DWORD>(units * 2);
  status = reg.RegQueryValueExW(opened.get(), value_name, &type, &data, &buffer_size);
  // Only full success will do here. A value that grew since the first query answers 234 and
  // becomes a failure instead of a cut-off text, and one removed in between fails as well.
  if (status != kSuccess) return util::fail(query_failed(status));
  // Brings the buffer to exactly the length copied below, with zeros in any bytes the query did
  // not supply.
  data.resize(units * 2, 0);
  std::u16string text(units, u'\0');
  std::memcpy(text.data(), data.data(), units * 2);
  // Stored data may lack the terminating zero or have more after it; cutting at the first zero
  // treats both alike.
  if (auto zero = text.find(u'\0'); zero != std::u16string::npos) text.resize(zero);
  // Lone surrogates kept, so a stored path compares equal to the path it was written from.
  return std::optional(util::utf16_to_wtf8(text));
}

util::Result<void> registry_write_string(std::string_view key, std::string_view name, std::string_view text) {
  auto& reg = win32::registry();
  OpenKey opened;
  win32::LSTATUS status = reg.RegCreateKeyExW(win32::kHKEY_CURRENT_USER, registry_text(key), opened.out());
  if (status != kSuccess) {
    opened.failed();
    return util::fail(fmt::format("Windows registry key could not be opened (error {}).", status));
  }
  const std::u16string units = registry_text(text);
  // One unit more than the text, already zero, serves as the terminator and counts in the size:
  // "1" is stored as 4 bytes.
  std::vector<std::uint8_t> data((units.size() + 1) * 2, 0);
  std::memcpy(data.data(), units.data(), units.size() * 2);
  status = reg.RegSetValueExW(opened.get(), registry_text(name), win32::kREG_SZ, data);
  if (status != kSuccess) return util::fail(fmt::format("Windows registry value could not be written (error {}).", status));
  return {};
}

util::Result<void> registry_delete_value(std::string_view key, std::string_view name) {
  auto& reg = win32::registry();
  OpenKey opened;
  win32::LSTATUS status = reg.RegOpenKeyExW(win32::kHKEY_CURRENT_USER, registry_text(key), opened.out());
  if (status != kSuccess) {
    opened.failed();
    // Without the key there is no value either, so the wanted state is already reached.
    if (status == kFileNotFound || status == kPathNotFound) return {};
    return util::fail(fmt::format("Windows registry key could not be opened (error {}).", status));
  }
  status = reg.RegDeleteValueW(opened.get(), registry_text(name));
  // The value may be missing although its key exists; that is a success too, so deleting twice
  // does no harm.
  if (status == kSuccess || status == kFileNotFound || status == kPathNotFound) return {};
  return util::fail(fmt::format("Windows registry value could not be removed (error {}).", status));
}

}  // namespace ruva::system::startup
