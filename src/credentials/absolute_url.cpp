/*
 * Reads an absolute URL into scheme, user info, host and two flags for query and fragment; the
 * port is only checked, and neither it nor the path is stored. parse_absolute_url cleans the text,
 * splits off the scheme and then takes one of four ways: file, another special scheme, another
 * scheme with "//", or no authority. Hosts of special URLs are normalised, so different spellings
 * of one address compare equal. A refused part makes the whole result empty.
 */
#include "credentials/absolute_url.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <vector>

#include "util/utf.hpp"

namespace ruva::credentials {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Expects a character that passed is_hex. Setting bit 0x20 folds upper case to lower: 'F' becomes
// 'f' and gives 15.
int hex_value(char c) { return is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Expects the scheme in lower case, which parse_absolute_url ensures before calling.
bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

bool is_forbidden_host_char(char c) {
  switch (c) {
    case '\0':
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_char(char c) {
  auto u = static_cast<unsigned char>(c);
  // Runs after percent decoding, so a '%' found here was not a valid escape or came out of one:
  // "%2541" decodes to "%41" and is refused.
  return is_forbidden_host_char(c) || u <= 0x1F || c == '%' || u == 0x7F;
}

// Yields at least one part, even for empty input, so callers may use back() directly. A trailing
// dot gives an empty last part.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    auto dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

// An IPv4 part: decimal, "0x" hexadecimal or "0" octal; saturates far above what any part may hold.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    // A bare "0x" leaves no digits and counts as 0.
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : part) {
    int digit;
    if (radix == 16 && is_hex(c))
      digit = hex_value(c);
    else if (is_digit(c) && c - '0' < radix)
      digit = c - '0';
    else
      return std::nullopt;
    // The cap of 2^40 keeps long digit strings from overflowing, yet stays above 2^32, the largest
    // limit parse_ipv4 applies, so a capped value is still refused.
    value = std::min<std::uint64_t>(value * radix + digit, std::uint64_t{1} << 40);
  }
  return value;
}

bool ends_in_number(std::string_view domain) {
  auto parts = split_dots(domain);
  // One trailing dot is ignored, so "1.2.3.4." is still treated as an address.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  auto last = parts.back();
  bool all_digits = !last.empty();
  for (char c : last) all_digits = all_digits && is_digit(c);
  // "09" is not valid octal but consists of digits, so it counts as a number here and parse_ipv4
  // then refuses it, instead of it passing as a domain name.
  return all_digits || ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  // Each part but the last fills exactly one byte.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  // The last part fills all remaining bytes. For "127.1" there are two numbers, so the limit is
  // 2^24, and 1 + (127 << 24) is written as 127.0.0.1.
  std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return fmt::format("{}.{}.{}.{}", (address >> 24) & 0xFF, (address >> 16) & 0xFF, (address >> 8) & 0xFF,
                     address & 0xFF);
}

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view in) {
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0, p = 0;
  // Index of the piece after "::", set at most once; the pieces read after it are moved to the end
  // once the input is used up.
  std::optional<std::size_t> compress;
  // Reading past the end gives '\0', which matches no separator or digit, so lookahead needs no
  // bounds check of its own.
  auto at = [&](std::size_t i) { return i < in.size() ? in[i] : '\0'; };
  auto end = [&] { return p >= in.size(); };
  // A leading colon is only valid as the first half of "::".
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (!end()) {
    if (piece == 8) return std::nullopt;
    // A piece consumes the colon behind it, so a colon at this point is the second one of "::".
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0, length = 0;
    while (length < 4 && !end() && is_hex(at(p))) {
      value = value * 16 + hex_value(at(p));
      ++p, ++length;
    }
    if (at(p) == '.' && !end()) {
      // A dotted IPv4 tail takes two pieces, so it must start at piece 6 or earlier.
      if (length == 0 || piece > 6) return std::nullopt;
      // The digits just read as hexadecimal belong to the first decimal number, so the position
      // goes back to read them again.
      p -= length;
      int numbers_seen = 0;
      while (!end()) {
        if (numbers_seen > 0) {
          if (at(p) != '.' || numbers_seen >= 4) return std::nullopt;
          ++p;
        }
        if (end() || !is_digit(at(p))) return std::nullopt;
        std::optional<unsigned> v4;
        while (!end() && is_digit(at(p))) {
          unsigned digit = at(p) - '0';
          if (!v4)
            v4 = digit;
          else if (*v4 == 0)
            return std::nullopt;
          else
            v4 = *v4 * 10 + digit;
          if (*v4 > 255) return std::nullopt;
          ++p;
        }
        // Two numbers share one piece: 1 and 2 become 0x0102. The piece index moves on after the
        // second and fourth number.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *v4);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (!end() && at(p) == ':') {
      ++p;
      // A single colon at the end is refused. In "1::" the second colon is still left here, so
      // that form passes.
      if (end()) return std::nullopt;
    } else if (!end()) {
      return std::nullopt;
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    // Moves the pieces after "::" to the end, last one first, leaving zeros in the gap. For "::1"
    // the 1 sits at index 1 with compress 1, so one swap puts it at index 7.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece, --swaps;
    }
  } else if (piece != 8) {
    // Without "::" all eight pieces must be written out.
    return std::nullopt;
  }
  return address;
}

std::string serialise_ipv6(const std::array<std::uint16_t, 8>& address) {
  // The first longest run of two or more zero pieces is written as "::".
  std::size_t best_start = 8, best_length = 1;
  for (std::size_t i = 0; i < 8;) {
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    // Strictly greater keeps the first of two equal runs, and the starting length of 1 keeps a
    // single zero piece from being shortened.
    if (j - i > best_length) best_start = i, best_length = j - i;
    i = j == i ? i + 1 : j;
  }
  std::string out = "[";
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == best_start) {
      // After an earlier piece its separating colon is already in the output, so one more
      // completes "::"; at the start both are needed.
      out += i == 0 ? "::" : ":";
      // The loop's own increment adds the last step past the run. 0:0:0:0:0:ffff:102:304 comes out
      // as "[::ffff:102:304]".
      i += best_length - 1;
      continue;
    }
    out += fmt::format("{:x}", address[i]);
    if (i < 7) out += ':';
  }
  return out + "]";
}

std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // An incomplete or invalid escape stays as written, and decoded characters are not decoded
    // again.
    if (s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::optional<std::string> parse_ipv6_host(std::string_view input) {
  if (input.size() < 2 || input.back() != ']') return std::nullopt;
  auto address = parse_ipv6(input.substr(1, input.size() - 2));
  if (!address) return std::nullopt;
  return serialise_ipv6(*address);
}

// The host of a special URL: IPv6, IPv4 (any numeric form) or a domain.
std::optional<std::string> parse_host(std::string_view input) {
  if (!input.empty() && input.front() == '[') return parse_ipv6_host(input);
  // Decoding comes before the character checks and the number test, so an escaped dot or digit is
  // judged like a plain one.
  auto domain = percent_decode(input);
  if (!util::is_valid_utf8(domain)) return std::nullopt;
  // Only ASCII letters are folded; other UTF-8 characters stay as they are.
  for (char& c : domain) c = lower(c);
  if (domain.empty()) return std::nullopt;
  for (char c : domain)
    if (is_forbidden_domain_char(c)) return std::nullopt;
  // A host whose last part is numeric must be a valid IPv4 address; it never falls back to being a
  // domain, so "example.256" is refused.
  if (ends_in_number(domain)) return parse_ipv4(domain);
  return domain;
}

// The host of a URL with another scheme: only checked, kept as written.
std::optional<std::string> parse_opaque_host(std::string_view input) {
  // Bracketed addresses are rewritten even here: "[0:0::1]" becomes "[::1]".
  if (!input.empty() && input.front() == '[') return parse_ipv6_host(input);
  for (char c : input)
    if (is_forbidden_host_char(c)) return std::nullopt;
  return std::string(input);
}

// Empty text passes, so "host:" is accepted. The limit is tested after each digit, which also
// keeps the value from overflowing.
bool valid_port(std::string_view port) {
  std::uint32_t value = 0;
  for (char c : port) {
    if (!is_digit(c)) return false;
    value = value * 10 + (c - '0');
    if (value > 65535) return false;
  }
  return true;
}

// Reads what follows the authority (path, query, fragment).
void read_tail(std::string_view rest, AbsoluteUrl& url) {
  // The fragment is found first because a '?' behind '#' belongs to the fragment and must not
  // count as a query.
  auto hash = rest.find('#');
  url.has_fragment = hash != std::string_view::npos;
  url.has_query = rest.substr(0, hash).find('?') != std::string_view::npos;
}

// User info, host and port up to the first of `terminators`; answers what follows.
std::optional<std::string_view> read_authority(std::string_view rest, std::string_view terminators, bool special,
                                               AbsoluteUrl& url) {
  auto end = rest.find_first_of(terminators);
  auto authority = rest.substr(0, end);
  // The tail keeps its terminator, so read_tail can still see a '?' or '#' that directly follows
  // the host.
  auto tail = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
  // The last '@' ends the user info and its first colon splits it: "a@b:c:d@host" gives the user
  // "a@b" and the password "c:d".
  auto at = authority.rfind('@');
  if (at != std::string_view::npos) {
    auto userinfo = authority.substr(0, at);
    auto colon = userinfo.find(':');
    url.username = std::string(userinfo.substr(0, colon));
    if (colon != std::string_view::npos) url.password = std::string(userinfo.substr(colon + 1));
    authority.remove_prefix(at + 1);
    if (authority.empty()) return std::nullopt;
  }
  // The port follows the last colon outside brackets.
  std::size_t colon = std::string_view::npos;
  // Colons inside brackets belong to an IPv6 address: in "[::1]:8080" the host is "[::1]" and the
  // port text "8080". The scan stops at the first colon outside, so "a:1:2" leaves "1:2" as port
  // text, which valid_port refuses.
  bool in_brackets = false;
  for (std::size_t i = 0; i < authority.size(); ++i) {
    if (authority[i] == '[') in_brackets = true;
    if (authority[i] == ']') in_brackets = false;
    if (authority[i] == ':' && !in_brackets) {
      colon = i;
      break;
    }
  }
  auto host_text = authority.substr(0, colon);
  if (colon != std::string_view::npos) {
    if (host_text.empty() || !valid_port(authority.substr(colon + 1))) return std::nullopt;
  }
  if (host_text.empty()) {
    bool has_port = colon != std::string_view::npos;
    if (special || has_port || at != std::string_view::npos) return std::nullopt;
    url.host.clear();
    return tail;
  }
  auto host = special ? parse_host(host_text) : parse_opaque_host(host_text);
  if (!host) return std::nullopt;
  url.host = std::move(*host);
  return tail;
}

bool is_slash(char c) { return c == '/' || c == '\\'; }

bool parse_file(std::string_view rest, AbsoluteUrl& url) {
  if (rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1])) {
    rest.remove_prefix(2);
    auto end = rest.find_first_of("/\\?#");
    auto host_text = rest.substr(0, end);
    bool drive_letter = host_text.size() == 2 && is_alpha(host_text[0]) && (host_text[1] == ':' || host_text[1] == '|');
    if (!host_text.empty() && !drive_letter) {
      auto host = parse_host(host_text);
      if (!host) return false;
      // The name localhost means the same as no host in a file URL, so both give an empty host.
      url.host = *host == "localhost" ? "" : *host;
    }
    // A drive letter is part of the path and therefore stays in the remaining text.
    if (!drive_letter) rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
  }
  read_tail(rest, url);
  return true;
}

}  // namespace

// Drops control characters and spaces at both ends, then tabs and line breaks anywhere, so a URL
// wrapped over two lines is joined again.
std::string url_reader_text(std::string_view input) {
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  std::string text;
  for (char c : input)
    if (c != '\t' && c != '\n' && c != '\r') text += c;
  return text;
}

std::optional<AbsoluteUrl> parse_absolute_url(std::string_view input) {
  // The views used below point into this string, so it has to live until parsing ends.
  const std::string text = url_reader_text(input);
  // A scheme starts with a letter, which rules out relative input such as "/path".
  if (text.empty() || !is_alpha(text[0])) return std::nullopt;
  std::size_t colon = 1;
  while (colon < text.size() && (is_alpha(text[colon]) || is_digit(text[colon]) || text[colon] == '+' ||
                                 text[colon] == '-' || text[colon] == '.'))
    ++colon;
  // The first colon ends the scheme whatever follows it, so "localhost:3000" is read as the scheme
  // "localhost".
  if (colon >= text.size() || text[colon] != ':') return std::nullopt;

  AbsoluteUrl url;
  for (std::size_t i = 0; i < colon; ++i) url.scheme += lower(text[i]);
  std::string_view rest = std::string_view(text).substr(colon + 1);

  if (url.scheme == "file") {
    if (!parse_file(rest, url)) return std::nullopt;
    return url;
  }
  if (is_special(url.scheme)) {
    while (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
    auto tail = read_authority(rest, "/\\?#", true, url);
    if (!tail) return std::nullopt;
    read_tail(*tail, url);
    return url;
  }
  // Only "//" introduces an authority for other schemes, and a backslash does not end it.
  if (rest.starts_with("//")) {
    auto tail = read_authority(rest.substr(2), "/?#", false, url);
    if (!tail) return std::nullopt;
    read_tail(*tail, url);
    return url;
  }
  // Without an authority nothing is read as user info or host: in "mailto:a@b" the '@' has no
  // meaning here.
  read_tail(rest, url);
  return url;
}

}  // namespace ruva::credentials
