#pragma once
// The system's character set conversion behind decode_text_lossy.
#include <optional>
#include <string>
#include <string_view>

namespace ruva::util {

// `bytes` in the character set `label` (lowercase, not UTF-8) as UTF-8, with U+FFFD for each
// byte that starts no valid character; nothing when the system does not know the label.
std::optional<std::string> decode_charset_lossy(std::string_view bytes, const std::string& label);

}  // namespace ruva::util
