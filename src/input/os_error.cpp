#include "input/os_error.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "util/utf.hpp"
#include "win32/thread.hpp"

namespace ruva::input {

std::string os_error_text(win32::DWORD code) {
  std::u16string message;
  win32::DWORD units =
      win32::thread().FormatMessageW(win32::kFORMAT_MESSAGE_FROM_SYSTEM | win32::kFORMAT_MESSAGE_IGNORE_INSERTS, code,
                                     win32::kLANG_NEUTRAL_SUBLANG_DEFAULT, message);
  if (units == 0) return fmt::format("OSError({}): Unknown error.", code);
  message.resize(std::min<std::size_t>(units, message.size()));
  std::string text = util::utf16_to_utf8_lossy(message);
  text = text.substr(0, text.find_first_of("\r\n"));
  return fmt::format("OSError({}): {}", code, text);
}

std::string last_os_error_text() { return os_error_text(win32::thread().GetLastError()); }

}  // namespace ruva::input
