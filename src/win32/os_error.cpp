#include <fmt/format.h>

#include "util/utf.hpp"
#include "win32/thread.hpp"

namespace ruva::win32 {

std::string os_error_text(DWORD code) {
  std::u16string message;
  auto units = thread().FormatMessageW(kFORMAT_MESSAGE_FROM_SYSTEM | kFORMAT_MESSAGE_IGNORE_INSERTS, code,
                                       kLANG_NEUTRAL_SUBLANG_DEFAULT, message);
  std::string text = units ? util::utf16_to_utf8_lossy(message.substr(0, units)) : "Unknown error.";
  text = text.substr(0, text.find_first_of("\r\n"));
  return fmt::format("{} (os error {})", text, code);
}

}  // namespace ruva::win32
