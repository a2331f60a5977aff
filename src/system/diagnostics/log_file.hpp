#pragma once
// The log file "diagnostics.ndjson": one compact JSON record per line. Everything that appends
// to, reads, rewrites or deletes it holds `lock`; `size` follows its length in bytes.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace ruva::system::diagnostics {

struct LogFile {
  explicit LogFile(std::filesystem::path log_path = {});
  std::filesystem::path path;
  std::mutex lock;
  std::atomic<std::uint64_t> size{0};  // 0 when the file does not exist
};

inline constexpr std::uint64_t kLogPruneAbove = 20'971'520;    // 20 MiB: size that triggers pruning
inline constexpr std::uint64_t kLogSizeTarget = 16'777'216;    // 16 MiB: target of a size-triggered pruning
inline constexpr std::uint64_t kLogRoutineLimit = 20'971'520;  // target of the start-up and hourly pruning
inline constexpr std::int64_t kLogMaxAgeSecs = 604'800;        // 7 days

// The non-empty lines of the file, invalid UTF-8 replaced; none when the file does not exist.
util::Result<std::vector<std::string>> read_log_lines(const std::filesystem::path& path);

// Whether a line stays in the file at `cutoff` (seconds since 1970, UTC): only a line whose
// "timestamp" parses and is older than the cut-off goes.
bool parse_prune_timestamp(std::int64_t cutoff, std::string_view line);
// An RFC 3339 date-time as whole UTC seconds since 1970.
std::optional<std::int64_t> parse_rfc3339_seconds(std::string_view text);

// Drops lines older than seven days, then the oldest lines until the file fits in `limit`
// (never the newest one). The caller holds `log.lock`.
void prune_diagnostics_log(LogFile& log, std::uint64_t limit);

// Appends `bytes` with one write, creating the folder and file when missing, and counts them
// in `size`. The caller holds `log.lock` (or, for the panic hook, tried to).
util::Result<void> append_to_log(LogFile& log, std::string_view bytes);

// Deletes the file (a missing one is no failure) and sets `size` to 0. The caller holds `log.lock`.
util::Result<void> delete_log_file(LogFile& log);

// Whole-file and folder helpers; failures carry the operating system's error text.
util::Result<std::string> read_file(const std::filesystem::path& path);
util::Result<void> write_file(const std::filesystem::path& path, std::string_view bytes);
util::Result<void> create_folder(const std::filesystem::path& folder);  // with all missing parents

}  // namespace ruva::system::diagnostics
