#include <windows.h>

#include <algorithm>
#include <utility>

#include "util/utf.hpp"
#include "util/utf_charset.hpp"

namespace ruva::util {

namespace {

// Windows has no lookup from a charset label to its code page; these are the labels and aliases
// the usual charset registry gives for the code pages Windows converts.
UINT code_page_for(const std::string& label) {
  static constexpr std::pair<std::string_view, UINT> kLabels[] = {
      {"us-ascii", 20127},     {"ascii", 20127},        {"iso-8859-1", 28591},  {"iso8859-1", 28591},
      {"latin1", 28591},       {"l1", 28591},           {"iso-8859-2", 28592},  {"latin2", 28592},
      {"iso-8859-3", 28593},   {"iso-8859-4", 28594},   {"iso-8859-5", 28595},  {"iso-8859-6", 28596},
      {"iso-8859-7", 28597},   {"iso-8859-8", 28598},   {"iso-8859-9", 28599},  {"latin5", 28599},
      {"iso-8859-13", 28603},  {"iso-8859-15", 28605},  {"latin-9", 28605},    {"windows-1250", 1250},
      {"cp1250", 1250},        {"windows-1251", 1251},  {"cp1251", 1251},      {"windows-1252", 1252},
      {"cp1252", 1252},        {"windows-1253", 1253},  {"cp1253", 1253},      {"windows-1254", 1254},
      {"cp1254", 1254},        {"windows-1255", 1255},  {"cp1255", 1255},      {"windows-1256", 1256},
      {"cp1256", 1256},        {"windows-1257", 1257},  {"cp1257", 1257},      {"windows-1258", 1258},
      {"cp1258", 1258},        {"koi8-r", 20866},       {"koi8-u", 21866},     {"ibm866", 866},
      {"cp866", 866},          {"ibm437", 437},         {"cp437", 437},        {"ibm850", 850},
      {"cp850", 850},          {"macintosh", 10000},    {"mac", 10000},        {"shift_jis", 932},
      {"shift-jis", 932},      {"sjis", 932},           {"windows-31j", 932},  {"cp932", 932},
      {"euc-jp", 20932},       {"gb2312", 936},         {"gbk", 936},          {"cp936", 936},
      {"gb18030", 54936},      {"big5", 950},           {"cp950", 950},        {"euc-kr", 949},
      {"cp949", 949},          {"windows-874", 874},    {"tis-620", 874},
  };
  for (const auto& [name, page] : kLabels)
    if (name == label) return page;
  return 0;
}

// The UTF-16 of `bytes` when they are valid in `page`, else nothing.
std::optional<std::u16string> convert_strict(UINT page, std::string_view bytes) {
  if (bytes.empty()) return std::u16string();
  const int in = static_cast<int>(bytes.size());
  int units = ::MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, bytes.data(), in, nullptr, 0);
  if (units <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(units), L'\0');
  ::MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, bytes.data(), in, wide.data(), units);
  return std::u16string(wide.begin(), wide.end());
}

}  // namespace

std::optional<std::string> decode_charset_lossy(std::string_view bytes, const std::string& label) {
  const UINT page = code_page_for(label);
  if (page == 0 || !::IsValidCodePage(page)) return std::nullopt;
  if (bytes.size() < (1u << 30))
    if (auto whole = convert_strict(page, bytes)) return utf16_to_utf8_lossy(*whole);
  // Something is malformed: character by character, the shortest valid sequence at each byte
  // (no code page here has one longer than four), else one replacement for that byte.
  std::u16string out;
  for (std::size_t at = 0; at < bytes.size();) {
    std::optional<std::u16string> piece;
    std::size_t length = 1;
    for (; length <= std::min<std::size_t>(4, bytes.size() - at) && !piece; ++length)
      piece = convert_strict(page, bytes.substr(at, length));
    if (piece) {
      out += *piece;
      at += length - 1;
    } else {
      out += u'\uFFFD';
      ++at;
    }
  }
  return utf16_to_utf8_lossy(out);
}

}  // namespace ruva::util
