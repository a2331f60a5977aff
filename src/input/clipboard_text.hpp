#pragma once
// Reading the user's clipboard text: the raw Unicode text, and the form the commands and ask
// links use (line breaks and NULs at the ends dropped, blank text treated as none).
#include <optional>
#include <string>
#include <string_view>

namespace ruva::input {

// The clipboard's CF_UNICODETEXT up to its first zero unit, or nothing: busy for all 11 open
// attempts, no such format, an empty or over-16-MiB block, or text that is not valid UTF-16.
// Does not take the clipboard operation lock: it only reads.
std::optional<std::string> read_clipboard_unicode_text();

// `text` without every leading and trailing character of `set` (ASCII characters, which never
// occur inside a multi-byte UTF-8 sequence); a view into `text`.
std::string_view trim_char_set(std::string_view text, std::string_view set);

// The Unicode text with NUL, CR and LF dropped at both ends; nothing when what is left is
// blank. Inner characters and the surrounding blanks stay. Never fails.
std::optional<std::string> read_clipboard_text_normalized();

}  // namespace ruva::input
