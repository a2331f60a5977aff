#pragma once
// Windows names (files, folders) may hold lone surrogates. The back-end keeps such a name as
// WTF-8: UTF-8 with each lone surrogate as its own three-byte sequence, so the name still opens
// its file (util::path_to_utf8 writes it, util::path_from_utf8 reads it). A page, the store or a
// message gets the well-formed form, with U+FFFD for each lone half.
#include <filesystem>
#include <string>
#include <string_view>

namespace ruva::util {

std::string utf16_to_wtf8(std::u16string_view text);
// The units again; any other malformed sequence becomes U+FFFD.
std::u16string wtf8_to_utf16(std::string_view text);
// Valid UTF-8: one U+FFFD for each encoded lone surrogate, as utf8_lossy for anything else malformed.
std::string wtf8_to_utf8_lossy(std::string_view text);

// The well-formed text of a name kept as path_to_utf8 writes it (on Linux, its bytes: what is
// not UTF-8 becomes U+FFFD).
std::string path_text_shown(std::string_view path_text);
std::string path_shown(const std::filesystem::path& path);

}  // namespace ruva::util
