/*
 * Reads, prunes, appends to and deletes the newline-separated log, and turns RFC 3339 timestamps
 * into seconds. Pruning splits the file into lines, asks parse_prune_timestamp about each one,
 * trims the oldest survivors down to the size limit, and rewrites the file if a line was dropped.
 * Failed file calls come back as results with the system's error text, while pruning just returns
 * without one. The functions that take a LogFile update `size` after the file work and do not take
 * `lock` themselves.
 */
#include "system/diagnostics/log_file.hpp"

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <system_error>

#include "system/diagnostics/json_line.hpp"
#include "util/clock.hpp"
#include "util/os_error.hpp"
#include "util/utf.hpp"

namespace ruva::system::diagnostics {

namespace fs = std::filesystem;

LogFile::LogFile(fs::path log_path) : path(std::move(log_path)) {}

namespace {

using util::os_error_text;

util::Result<void> write_with_mode(const fs::path& path, std::string_view bytes, std::ios::openmode mode) {
  std::ofstream out;
  out.rdbuf()->pubsetbuf(nullptr, 0);  // unbuffered: the bytes go out in one write
  // Cleared first so that an old error is not reported for this open. The stream need not set
  // errno when it fails, so EIO stands in when it is still 0.
  errno = 0;
  out.open(path, mode | std::ios::binary);
  if (!out.is_open()) return util::fail(os_error_text(errno ? errno : EIO));
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) return util::fail(os_error_text(errno ? errno : EIO));
  // Closed by hand because the destructor would swallow a failure at this point.
  out.close();
  if (!out) return util::fail(os_error_text(errno ? errno : EIO));
  return {};
}

void create_parent_folder(const fs::path& path) {
  // The error can be dropped here: if the folder is still missing, opening the file fails next and
  // that error is reported.
  std::error_code ignored;
  fs::create_directories(path.parent_path(), ignored);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads `count` digits at `pos`.
std::optional<int> digits(std::string_view s, std::size_t pos, std::size_t count) {
  if (pos + count > s.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (!is_digit(s[i])) return std::nullopt;
    value = value * 10 + (s[i] - '0');
  }
  return value;
}

}  // namespace

util::Result<std::string> read_file(const fs::path& path) {
  std::ifstream in;
  errno = 0;
  in.open(path, std::ios::binary);
  if (!in.is_open()) return util::fail(os_error_text(errno ? errno : EIO));
  std::string content;
  char chunk[65536];
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) content.append(chunk, static_cast<std::size_t>(in.gcount()));
  if (in.bad()) return util::fail(os_error_text(errno ? errno : EIO));
  return content;
}

util::Result<void> write_file(const fs::path& path, std::string_view bytes) {
  return write_with_mode(path, bytes, std::ios::out | std::ios::trunc);
}

util::Result<std::vector<std::string>> read_log_lines(const fs::path& path) {
  std::error_code ec;
  (void)fs::status(path, ec);
  // Any error from the metadata query gives an empty list, not just a missing file.
  if (ec) return std::vector<std::string>{};
  auto content = read_file(path);
  if (!content) return util::fail(content.error());
  std::vector<std::string> lines;
  std::string_view rest = *content;
  while (!rest.empty()) {
    auto end = rest.find('\n');
    auto piece = rest.substr(0, end);
    if (!piece.empty()) lines.push_back(util::utf8_lossy(piece));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return lines;
}

std::optional<std::int64_t> parse_rfc3339_seconds(std::string_view s) {
  using namespace std::chrono;
  if (s.size() < 19 || s[4] != '-' || s[7] != '-' || s[13] != ':' || s[16] != ':') return std::nullopt;
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return std::nullopt;
  auto y = digits(s, 0, 4), mo = digits(s, 5, 2), d = digits(s, 8, 2);
  auto h = digits(s, 11, 2), mi = digits(s, 14, 2), sec = digits(s, 17, 2);
  if (!y || !mo || !d || !h || !mi || !sec) return std::nullopt;
  year_month_day date{year{*y}, month(static_cast<unsigned>(*mo)), day(static_cast<unsigned>(*d))};
  // ok() turns away dates such as 30 February. Second 60 is let through for leap seconds and
  // clamped to 59 below.
  if (!date.ok() || *h > 23 || *mi > 59 || *sec > 60) return std::nullopt;

  // Fraction digits are checked but not used, so 12:00:00.999 counts as 12:00:00.
  std::size_t pos = 19;
  if (pos < s.size() && s[pos] == '.') {
    std::size_t start = ++pos;
    while (pos < s.size() && is_digit(s[pos])) ++pos;
    if (pos == start) return std::nullopt;
  }
  std::int64_t offset = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    auto oh = digits(s, pos + 1, 2), om = digits(s, pos + 4, 2);
    if (!oh || !om || pos + 3 >= s.size() || s[pos + 3] != ':' || *oh > 23 || *om > 59) return std::nullopt;
    offset = (*oh * 3600 + *om * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;

  // A leap second counts as the second before it.
  std::int64_t seconds_of_day = *h * 3600 + *mi * 60 + std::min(*sec, 59);
  // Local time minus its offset gives UTC: 1970-01-02T01:00:00+01:00 is 1 * 86400 + 3600 - 3600 =
  // 86400. The cast comes before the multiplication because a day count held in 32 bits would
  // overflow for dates from early 2038.
  return static_cast<std::int64_t>(sys_days(date).time_since_epoch().count()) * 86'400 + seconds_of_day - offset;
}

bool parse_prune_timestamp(std::int64_t cutoff, std::string_view line) {
  static constexpr std::array<std::string_view, 1> keys{"timestamp"};
  std::array<TopLevelText, 1> found;
  if (!read_top_level_texts(line, keys, found)) return true;
  if (!found[0].text) return true;
  auto seconds = parse_rfc3339_seconds(*found[0].text);
  // A timestamp equal to the cut-off stays.
  return !seconds || *seconds >= cutoff;
}

void prune_diagnostics_log(LogFile& log, std::uint64_t limit) {
  auto lines = read_log_lines(log.path);
  if (!lines) return;
  auto now = std::chrono::floor<std::chrono::seconds>(util::clock().wall_now()).time_since_epoch().count();
  const std::int64_t cutoff = now - kLogMaxAgeSecs;

  // These views point into the strings of `lines`, which must stay alive and unchanged until the
  // new content is built.
  std::vector<std::string_view> kept;
  kept.reserve(lines->size());
  std::uint64_t total = 0;
  for (const auto& line : *lines) {
    if (!parse_prune_timestamp(cutoff, line)) continue;
    kept.push_back(line);
    // The extra byte is the newline that is written back after each line.
    total += line.size() + 1;
  }
  // Three lines of 9 bytes count as 30 with their newlines. With a limit of 15 the total goes 30,
  // 20, 10 and the last line remains; with a limit of 5 it remains as well, because the loop stops
  // at one line.
  std::size_t first = 0;  // the oldest line that stays; the newest one always stays
  while (total > limit && kept.size() - first > 1) total -= kept[first++].size() + 1;

  // No line was dropped, so the file is left as it is, blank lines included, and `size` is set
  // again from the length on disk.
  if (first == 0 && kept.size() == lines->size()) {
    std::error_code ec;
    auto length = fs::file_size(log.path, ec);
    if (!ec) log.size = length;
    return;
  }
  std::string content;
  content.reserve(total);
  for (std::size_t i = first; i < kept.size(); ++i) {
    content += kept[i];
    content += '\n';
  }
  if (write_file(log.path, content)) log.size = content.size();
}

util::Result<void> create_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return util::fail(os_error_text(ec));
  return {};
}

util::Result<void> delete_log_file(LogFile& log) {
  std::error_code ec;
  (void)fs::status(log.path, ec);  // only a file whose metadata can be read is deleted
  // remove() returns false with no error when the file disappeared after the status call, which
  // counts as success.
  if (!ec && !fs::remove(log.path, ec) && ec) return util::fail(os_error_text(ec));
  log.size = 0;
  return {};
}

util::Result<void> append_to_log(LogFile& log, std::string_view bytes) {
  create_parent_folder(log.path);
  auto written = write_with_mode(log.path, bytes, std::ios::out | std::ios::app);
  if (written) log.size += bytes.size();
  return written;
}

}  // namespace ruva::system::diagnostics
