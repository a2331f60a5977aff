// The fuzzing engine behind every target's LLVMFuzzerTestOneInput.
//
// g++ cannot build libFuzzer, so the targets link this instead. It replays files (the corpus run
// CI does) or runs a campaign: a coverage-guided mutation loop fed by GCC's
// -fsanitize-coverage=trace-pc,trace-cmp hooks, which are defined here. Without those flags (the
// normal build) a campaign still mutates, only blind.
//
//   fuzz_NAME [PATH ...]                        replay each file (directories: every file in them)
//   fuzz_NAME -campaign=SECONDS -corpus=DIR [-findings=DIR] [-dict=FILE] [-max_len=N] [-seed=N]
//             [-timeout=SECONDS] [SEED_DIR ...]
//
// A finding (sanitizer report, failed check, crash or an input running past the timeout) is
// written to the findings folder as crash-HASH or timeout-HASH before the process ends.
#include <fcntl.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) && __has_include(<sanitizer/common_interface_defs.h>)
#include <sanitizer/common_interface_defs.h>
// Defined just for AddressSanitizer builds that ship the header; it decides whether on_death is
// registered and who handles SIGSEGV in install_handlers.
#define RUVA_FUZZ_DEATH_CALLBACK 1
#endif

// The hooks and the helpers they call carry this. If GCC instrumented them too,
// __sanitizer_cov_trace_pc would call itself without end.
#define NO_COVERAGE __attribute__((no_sanitize_coverage))

// Supplied by the fuzz target. run_one passes its result on, but neither replay nor campaign acts
// on it: a target reports a failure by ending the process.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
// Weak, so a target may leave it out; its address is then null, which main tests before the call.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Coverage: edges between basic blocks, hashed into one map of hit counters.
constexpr std::size_t kMapSize = 1 << 16;
// One byte per slot. Two edges that hash to the same slot share a counter, so a new edge can go
// unnoticed when its slot was already used.
std::uint8_t coverage_map[kMapSize];
// A plain global, not thread_local: the hooks run before thread storage exists (sanitizer start).
std::uintptr_t previous_location = 0;
bool coverage_seen = false;  // whether the hooks ran at all (an instrumented build)

// Constants the code compared input against: a dictionary found while running.
constexpr std::size_t kCmpSlots = 512;
// Slot i of both arrays belongs together. Nothing clears them between inputs, so constants
// gathered from earlier runs stay available to Mutator::pick_token.
std::uint64_t cmp_constants[kCmpSlots];
// Width in bytes of the constant in the same slot; 0 marks a slot that was never filled.
std::uint8_t cmp_widths[kCmpSlots];

// Folds high bits into low ones, because the callers keep just the remainder by a power of two and
// nearby code addresses would otherwise land in nearby slots.
NO_COVERAGE inline std::uintptr_t mix(std::uintptr_t x) {
  x ^= x >> 17;
  x *= 0xed5ad4bbU;
  x ^= x >> 11;
  return x;
}

NO_COVERAGE inline void note_constant(std::uint64_t value, std::uint8_t width) {
  // Small numbers are everywhere and find nothing; multi-byte magic values are what help.
  if (value < 256 || value == ~std::uint64_t{0}) return;
  // The slot comes from the value alone, so a constant seen again reuses its slot, and a different
  // one with the same remainder replaces it. The table never grows and needs no allocation inside
  // a hook.
  std::size_t slot = mix(static_cast<std::uintptr_t>(value)) % kCmpSlots;
  cmp_constants[slot] = value;
  cmp_widths[slot] = width;
}

}  // namespace

extern "C" {
NO_COVERAGE void __sanitizer_cov_trace_pc() {
  // The return address lies in the block that called the hook, so it identifies that block.
  auto location = mix(reinterpret_cast<std::uintptr_t>(__builtin_return_address(0)));
  auto& counter = coverage_map[(location ^ previous_location) % kMapSize];
  // Stops at 255 rather than wrapping to 0, which CoverageBook::take_new would read as an edge
  // that was never hit.
  if (counter != 255) ++counter;
  // The shift gives an edge a direction: without it A to B and B to A would hash alike, and a
  // block looping to itself would always give slot 0.
  previous_location = location >> 1;
  coverage_seen = true;
}
// Comparisons of two run-time values add nothing to the dictionary, but trace-cmp emits calls to
// these hooks, so they must exist for the program to link.
NO_COVERAGE void __sanitizer_cov_trace_cmp1(std::uint8_t, std::uint8_t) {}
NO_COVERAGE void __sanitizer_cov_trace_cmp2(std::uint16_t, std::uint16_t) {}
NO_COVERAGE void __sanitizer_cov_trace_cmp4(std::uint32_t, std::uint32_t) {}
NO_COVERAGE void __sanitizer_cov_trace_cmp8(std::uint64_t, std::uint64_t) {}
// Stays empty because a one-byte constant is below 256, and note_constant would drop it anyway.
NO_COVERAGE void __sanitizer_cov_trace_const_cmp1(std::uint8_t, std::uint8_t) {}
// GCC passes the compile-time constant first and the run-time operand second, so the first
// argument is the one worth keeping.
NO_COVERAGE void __sanitizer_cov_trace_const_cmp2(std::uint16_t constant, std::uint16_t) { note_constant(constant, 2); }
NO_COVERAGE void __sanitizer_cov_trace_const_cmp4(std::uint32_t constant, std::uint32_t) { note_constant(constant, 4); }
NO_COVERAGE void __sanitizer_cov_trace_const_cmp8(std::uint64_t constant, std::uint64_t) { note_constant(constant, 8); }
NO_COVERAGE void __sanitizer_cov_trace_cmpf(float, float) {}
NO_COVERAGE void __sanitizer_cov_trace_cmpd(double, double) {}
// Notes each case label as a constant. With cases = {2, 32, 1000, 5} it stores 1000 with width 32
// / 8 = 4, and note_constant drops 5 as too small.
NO_COVERAGE void __sanitizer_cov_trace_switch(std::uint64_t value, std::uint64_t* cases) {
  // cases[0] is the number of cases, cases[1] the operand's width in bits.
  for (std::uint64_t i = 0; i < cases[0]; ++i) note_constant(cases[2 + i], static_cast<std::uint8_t>(cases[1] / 8));
  (void)value;
}
NO_COVERAGE void __sanitizer_cov_trace_div4(std::uint32_t) {}
NO_COVERAGE void __sanitizer_cov_trace_div8(std::uint64_t) {}
NO_COVERAGE void __sanitizer_cov_trace_gep(std::uintptr_t) {}

#if defined(__SANITIZE_ADDRESS__)
// A single allocation this large is a finding (an unchecked size read from the input), not a
// reason to take the machine's memory.
// Reports end in abort(), whose handler here keeps the input.
NO_COVERAGE const char* __asan_default_options() {
  // With allocator_may_return_null=0 a request over the limit ends in a report instead of a null
  // pointer that the target might handle quietly.
  return "max_allocation_size_mb=1024:allocator_may_return_null=0:abort_on_error=1";
}
NO_COVERAGE const char* __ubsan_default_options() { return "abort_on_error=1:print_stacktrace=1"; }
#endif
}

namespace {

// What runs now, for the handlers that write it out when the process dies.
const std::uint8_t* current_data = nullptr;
std::size_t current_size = 0;
// A fixed buffer that campaign fills before any input runs, so the handlers need not allocate or
// touch a filesystem path object.
char findings_dir[4096] = ".";

// Async-signal-safe: only arithmetic, open and write.
void write_finding(const char* kind) {
  // Same hash as hex_name, so a finding carries the name its bytes would have in the corpus. Equal
  // inputs give equal names, and O_TRUNC then rewrites the one file if both on_death and on_signal
  // run for the same input.
  std::uint64_t hash = 1469598103934665603ULL;
  for (std::size_t i = 0; i < current_size; ++i) hash = (hash ^ current_data[i]) * 1099511628211ULL;
  // Large enough for the longest name: 4095 characters of folder, a slash, "timeout", a dash, 16
  // digits and the final zero make 4121. The digit loop below has no bounds check and relies on
  // this.
  char path[4200];
  std::size_t n = 0;
  auto put = [&](const char* s) {
    while (*s && n + 1 < sizeof path) path[n++] = *s++;
  };
  put(findings_dir);
  put("/");
  put(kind);
  put("-");
  // Sixteen steps of four bits, highest first, which matches the %016llx of hex_name.
  for (int shift = 60; shift >= 0; shift -= 4) path[n++] = "0123456789abcdef"[(hash >> shift) & 15];
  path[n] = 0;
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd >= 0) {
    std::size_t done = 0;
    // write may accept just part of the data, so the loop continues from where it stopped and
    // gives up on an error.
    while (done < current_size) {
      auto w = write(fd, current_data + done, current_size - done);
      if (w <= 0) break;
      done += static_cast<std::size_t>(w);
    }
    close(fd);
  }
  const char note[] = "\nfuzz: the input is kept as ";
  (void)!write(2, note, sizeof note - 1);
  (void)!write(2, path, n);
  (void)!write(2, "\n", 1);
}

// Set by campaign alone. During a replay the handlers write no file, since the input already
// exists on disk.
bool campaign_running = false;

// Called by the sanitizer runtime before it ends the process. current_data is null between inputs,
// so a failure in the engine itself is not blamed on an input.
void on_death() {
  if (campaign_running && current_data) write_finding("crash");
}

// Runs on top of whatever the target was doing, perhaps in the middle of an allocation, so it
// keeps to write, _exit, signal and raise.
void on_signal(int signal) {
  if (campaign_running && current_data) write_finding(signal == SIGALRM ? "timeout" : "crash");
  if (signal == SIGALRM) {
    const char note[] = "fuzz: an input ran past the timeout\n";
    (void)!write(2, note, sizeof note - 1);
    // _exit skips destructors and exit handlers, which could hang on a lock or state the
    // interrupted input left behind.
    _exit(70);
  }
  ::signal(signal, SIG_DFL);
  // With the default action restored, the second signal ends the process, so the parent sees the
  // real cause of death in the exit status.
  raise(signal);
}

void install_handlers(unsigned timeout_seconds) {
#ifdef RUVA_FUZZ_DEATH_CALLBACK
  // The sanitizer keeps its own SIGSEGV handler, which prints the report and then calls on_death.
  // That is why SIGSEGV is claimed below just when this callback is absent.
  __sanitizer_set_death_callback(on_death);
#endif
  (void)on_death;
  for (int s : {SIGABRT, SIGALRM, SIGFPE, SIGILL, SIGBUS}) signal(s, on_signal);
#ifndef RUVA_FUZZ_DEATH_CALLBACK
  signal(SIGSEGV, on_signal);
#endif
  (void)timeout_seconds;
}

// Wall-clock time, delivered as SIGALRM. The interval stays zero, so it fires once; zero seconds
// disarms it, which campaign does after each input and which also means -timeout=0 sets no limit.
void arm_timeout(unsigned seconds) {
  itimerval timer{};
  timer.it_value.tv_sec = seconds;
  setitimer(ITIMER_REAL, &timer, nullptr);
}

// Runs the target once and leaves its hit counts in coverage_map, so a caller that wants them must
// call CoverageBook::take_new before the next run.
int run_one(const Bytes& input) {
  // A copy of exactly the input's length, so reading one byte past it is a heap overflow.
  std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[std::max<std::size_t>(input.size(), 1)]);
  if (!input.empty()) std::memcpy(copy.get(), input.data(), input.size());
  // Published before the target starts, so the handlers can find the input. Even an empty input
  // has a one-byte buffer here, so the pointer is not null and an empty finding is still written.
  current_data = copy.get();
  current_size = input.size();
  // The engine's own instrumented library code (vectors, strings) ran since the last input.
  std::memset(coverage_map, 0, sizeof coverage_map);
  // Otherwise the first edge would depend on the block that ran before this input, and the same
  // input could look new.
  previous_location = 0;
  int result = LLVMFuzzerTestOneInput(input.empty() ? nullptr : copy.get(), input.size());
  // Cleared before the copy is freed on return, so a late signal cannot make write_finding read
  // released memory.
  current_data = nullptr;
  current_size = 0;
  return result;
}

// No value means the file could not be opened; an empty file gives an empty input, which is a
// valid one.
std::optional<Bytes> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<fs::path> files_under(const fs::path& path) {
  std::vector<fs::path> out;
  if (fs::is_directory(path)) {
    for (const auto& entry : fs::recursive_directory_iterator(path))
      if (entry.is_regular_file()) out.push_back(entry.path());
    // Directory order depends on the filesystem; sorting makes a replay and the loading of seeds
    // run in the same order everywhere.
    std::sort(out.begin(), out.end());
  } else if (fs::is_regular_file(path)) {
    out.push_back(path);
  }
  // Empty for a path that is neither a folder nor a regular file. campaign therefore skips a
  // missing seed folder, while replay checks for existence first.
  return out;
}

// Dictionary files hold one token per line in double quotes, with \xNN, \\ and \" escapes;
// text before the quote (a name) and lines starting with # are ignored.
std::vector<Bytes> read_dictionary(const fs::path& path) {
  std::vector<Bytes> tokens;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    // First and last quote on the line, so escaped quotes between them stay part of the token. A
    // line with a single quote has open equal to close and is skipped.
    auto open = line.find('"');
    auto close = line.rfind('"');
    if (line.starts_with('#') || open == std::string::npos || close <= open) continue;
    Bytes token;
    for (std::size_t i = open + 1; i < close; ++i) {
      // The character after a backslash is taken as it is, unless it is an x with two more
      // characters before the closing quote. The line kw="a\x41\"" gives the bytes 61 41 22.
      if (line[i] == '\\' && i + 1 < close) {
        ++i;
        if (line[i] == 'x' && i + 2 < close) {
          token.push_back(static_cast<std::uint8_t>(std::stoi(line.substr(i + 1, 2), nullptr, 16)));
          i += 2;
          continue;
        }
      }
      token.push_back(static_cast<std::uint8_t>(line[i]));
    }
    if (!token.empty()) tokens.push_back(std::move(token));
  }
  return tokens;
}

// Names a corpus file after its content, so the same bytes found twice, or in a later campaign,
// map to the same file.
std::string hex_name(const Bytes& input) {
  std::uint64_t hash = 1469598103934665603ULL;
  for (auto b : input) hash = (hash ^ b) * 1099511628211ULL;
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

// Makes new inputs from old ones. Random choices all come from random_, while pick_token also
// reads the global constant table, so what it produces shifts as the target reveals more
// comparisons.
class Mutator {
 public:
  Mutator(std::uint64_t seed, std::size_t max_len, std::vector<Bytes> dictionary)
      : random_(seed), max_len_(max_len), dictionary_(std::move(dictionary)) {}

  Bytes mutate(const Bytes& base, const std::vector<Bytes>& corpus) {
    Bytes out = base;
    int rounds = 1 + static_cast<int>(below(4));
    // One to four changes are stacked, as some branches need several edits at once. The length is
    // cut after the last round, so the data may grow past max_len_ in between: doubling a full 64
    // KiB input four times reaches 1 MiB.
    for (int i = 0; i < rounds; ++i) once(out, corpus);
    if (out.size() > max_len_) out.resize(max_len_);
    return out;
  }

 private:
  // Gives 0 to n - 1, and 0 for n = 0, where the remainder would divide by zero.
  std::size_t below(std::size_t n) { return n == 0 ? 0 : random_() % n; }

  Bytes pick_token() {
    // The file's dictionary, or a constant the code compared against, in either byte order.
    std::size_t constants = 0;
    for (auto w : cmp_widths) constants += w != 0;
    // When both sources have entries each is used about half the time; with neither, the token is
    // one random byte.
    if (!dictionary_.empty() && (constants == 0 || below(2) == 0)) return dictionary_[below(dictionary_.size())];
    if (constants == 0) return {static_cast<std::uint8_t>(random_())};
    std::size_t slot;
    // Draws until it hits a filled slot. This ends because the case of no constants has returned
    // above.
    do slot = below(kCmpSlots);
    while (cmp_widths[slot] == 0);
    Bytes token(cmp_widths[slot]);
    // Lowest byte first: 0x1234 with width 2 becomes 34 12, and the reversal below turns it into
    // 12 34 for formats that store the high byte first.
    for (std::size_t i = 0; i < token.size(); ++i) token[i] = static_cast<std::uint8_t>(cmp_constants[slot] >> (8 * i));
    if (below(2)) std::reverse(token.begin(), token.end());
    return token;
  }

  void once(Bytes& data, const std::vector<Bytes>& corpus) {
    static constexpr std::int64_t kInteresting[] = {0,
                                                    1,
                                                    -1,
                                                    16,
                                                    32,
                                                    64,
                                                    100,
                                                    127,
                                                    128,
                                                    255,
                                                    256,
                                                    512,
                                                    1000,
                                                    1024,
                                                    4096,
                                                    32767,
                                                    32768,
                                                    65535,
                                                    65536,
                                                    0x7fffffff,
                                                    -0x80000000LL,
                                                    0xffffffffLL,
                                                    0x7fffffffffffffffLL};
    // Empty data gets cases 0 to 2, which can add bytes. The others pick an existing position and
    // would index into nothing.
    switch (below(data.empty() ? 3 : 12)) {
      case 0: {  // insert random bytes
        Bytes add(1 + below(8));
        for (auto& b : add) b = static_cast<std::uint8_t>(random_());
        data.insert(data.begin() + static_cast<long>(below(data.size() + 1)), add.begin(), add.end());
        break;
      }
      case 1: {  // insert a token
        auto token = pick_token();
        data.insert(data.begin() + static_cast<long>(below(data.size() + 1)), token.begin(), token.end());
        break;
      }
      case 2: {  // splice with another input
        if (corpus.empty()) break;
        const auto& other = corpus[below(corpus.size())];
        if (other.empty()) break;
        // from is a valid index, so at least one byte remains and len runs from 1 to the end of
        // the other input.
        std::size_t from = below(other.size()), len = 1 + below(other.size() - from);
        std::size_t at = below(data.size() + 1);
        // Half the time the rest of the data is dropped, joining the head of one input to a piece
        // of another; otherwise the piece goes in between.
        if (below(2)) data.resize(at);
        data.insert(data.begin() + static_cast<long>(std::min(at, data.size())),
                    other.begin() + static_cast<long>(from), other.begin() + static_cast<long>(from + len));
        break;
      }
      case 3:
        data[below(data.size())] ^= static_cast<std::uint8_t>(1u << below(8));
        break;
      case 4:
        data[below(data.size())] = static_cast<std::uint8_t>(random_());
        break;
      case 5: {  // erase a range
        // Removes 1 to 64 bytes and may leave nothing: a one-byte input becomes empty, and the
        // next round then picks from the first three cases.
        std::size_t from = below(data.size()), len = 1 + below(std::min<std::size_t>(data.size() - from, 64));
        data.erase(data.begin() + static_cast<long>(from), data.begin() + static_cast<long>(from + len));
        break;
      }
      case 6: {  // copy a range over another place
        std::size_t from = below(data.size()), len = 1 + below(std::min<std::size_t>(data.size() - from, 64));
        // Copied out first, because inserting a vector's own range into itself is not allowed.
        Bytes chunk(data.begin() + static_cast<long>(from), data.begin() + static_cast<long>(from + len));
        data.insert(data.begin() + static_cast<long>(below(data.size() + 1)), chunk.begin(), chunk.end());
        break;
      }
      case 7: {  // overwrite with an interesting integer, either byte order
        std::uint64_t value = static_cast<std::uint64_t>(kInteresting[below(std::size(kInteresting))]);
        // 1, 2, 4 or 8 bytes. A write that reaches the end of the data is cut off there and does
        // not extend it.
        std::size_t width = std::size_t{1} << below(4);
        std::size_t at = below(data.size());
        bool big = below(2);
        // Value 256 with width 2 is written as 01 00 when big is set and as 00 01 otherwise.
        for (std::size_t i = 0; i < width && at + i < data.size(); ++i)
          data[at + i] = static_cast<std::uint8_t>(value >> (8 * (big ? width - 1 - i : i)));
        break;
      }
      case 8: {  // overwrite with a token
        auto token = pick_token();
        std::size_t at = below(data.size());
        for (std::size_t i = 0; i < token.size() && at + i < data.size(); ++i) data[at + i] = token[i];
        break;
      }
      case 9:
        // Adds between -16 and 16, wrapping within the byte: 250 plus 10 gives 4. This suits
        // length and count fields that are off by a little.
        data[below(data.size())] += static_cast<std::uint8_t>(below(33)) - 16;
        break;
      case 10: {  // text formats: replace a run of digits with an interesting number
        // Searches forward from a random spot, so it may start inside a number: in "1234" from
        // index 2 just "34" is replaced, and 65535 gives "1265535". Without a digit ahead the data
        // stays unchanged.
        std::size_t at = below(data.size());
        while (at < data.size() && !std::isdigit(data[at])) ++at;
        if (at == data.size()) break;
        std::size_t end = at;
        while (end < data.size() && std::isdigit(data[end])) ++end;
        auto text = std::to_string(kInteresting[below(std::size(kInteresting))]);
        data.erase(data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(end));
        data.insert(data.begin() + static_cast<long>(at), text.begin(), text.end());
        break;
      }
      default: {  // duplicate the whole input's tail (grows nesting and repetition)
        std::size_t from = below(data.size());
        Bytes tail(data.begin() + static_cast<long>(from), data.end());
        data.insert(data.end(), tail.begin(), tail.end());
        break;
      }
    }
  }

  std::mt19937_64 random_;
  std::size_t max_len_;
  std::vector<Bytes> dictionary_;
};

// Features are (edge, hit-count bucket) pairs, as counts matter for loops.
class CoverageBook {
 public:
  // True when the last run reached something new.
  bool take_new() {
    // Folds the run's counters into the record and zeroes them. One bit per bucket is kept in
    // seen_, so a slot can add at most eight features over a campaign.
    bool fresh = false;
    for (std::size_t i = 0; i < kMapSize; ++i) {
      if (!coverage_map[i]) continue;
      std::uint8_t bucket = bucket_of(coverage_map[i]);
      if (!(seen_[i] & bucket)) {
        seen_[i] |= bucket;
        ++features_;
        fresh = true;
      }
      coverage_map[i] = 0;
    }
    return fresh;
  }
  std::size_t features() const { return features_; }

 private:
  // Returns a single bit. Going from 5 to 6 hits stays in the bucket for 4 to 7 and is not new,
  // while 8 hits sets the next bit. The count must not be 0; take_new skips such slots.
  static std::uint8_t bucket_of(std::uint8_t count) {
    if (count <= 3) return static_cast<std::uint8_t>(1u << (count - 1));
    if (count <= 7) return 8;
    if (count <= 15) return 16;
    if (count <= 31) return 32;
    if (count <= 127) return 64;
    return 128;
  }
  std::uint8_t seen_[kMapSize] = {};
  std::size_t features_ = 0;
};

// Without campaign_seconds the program replays paths; with it, paths are extra seed sources beside
// corpus.
struct Options {
  std::optional<double> campaign_seconds;
  fs::path corpus;
  fs::path findings = ".";
  std::optional<fs::path> dictionary;
  std::size_t max_len = 64 * 1024;
  std::uint64_t seed = 0;
  unsigned timeout = 10;
  std::vector<fs::path> paths;
};

std::optional<Options> parse_options(int argc, char** argv) {
  Options o;
  // Default seed from the clock. campaign prints the seed in use, so it can be passed back with
  // -seed.
  o.seed = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // Matches the whole name followed by an equals sign: "-max_len=10" gives "10", while
    // "-max_len" alone falls through to the unknown option message.
    auto value = [&](std::string_view name) -> std::optional<std::string> {
      if (arg.starts_with(name) && arg.size() > name.size() && arg[name.size()] == '=')
        return std::string(arg.substr(name.size() + 1));
      return std::nullopt;
    };
    try {
      if (auto v = value("-campaign"))
        o.campaign_seconds = std::stod(*v);
      else if (auto v = value("-corpus"))
        o.corpus = *v;
      else if (auto v = value("-findings"))
        o.findings = *v;
      else if (auto v = value("-dict"))
        o.dictionary = *v;
      else if (auto v = value("-max_len"))
        o.max_len = std::stoul(*v);
      else if (auto v = value("-seed"))
        o.seed = std::stoull(*v);
      else if (auto v = value("-timeout"))
        o.timeout = static_cast<unsigned>(std::stoul(*v));
      else if (arg.starts_with('-')) {
        std::fprintf(stderr, "fuzz: unknown option %s\n", argv[i]);
        return std::nullopt;
      } else {
        o.paths.emplace_back(arg);
      }
    } catch (const std::exception&) {
      std::fprintf(stderr, "fuzz: %s needs a number\n", argv[i]);
      return std::nullopt;
    }
  }
  if (o.campaign_seconds && o.corpus.empty()) {
    std::fprintf(stderr, "fuzz: a campaign needs -corpus=DIR to keep what it finds\n");
    return std::nullopt;
  }
  return o;
}

// Runs inputs with no time limit and writes no findings. A failing input ends the process, so
// getting through the list is the success.
int replay(const Options& o) {
  std::size_t count = 0;
  for (const auto& path : o.paths) {
    if (!fs::exists(path)) {
      std::fprintf(stderr, "fuzz: no such file or folder: %s\n", path.c_str());
      return 2;
    }
    for (const auto& file : files_under(path)) {
      auto input = read_file(file);
      if (!input) {
        std::fprintf(stderr, "fuzz: cannot read %s\n", file.c_str());
        return 2;
      }
      // Printed before the run, so the last name on stderr is the input that ended the process.
      std::fprintf(stderr, "fuzz: running %s\n", file.c_str());
      run_one(*input);
      ++count;
    }
  }
  std::printf("fuzz: replayed %zu inputs\n", count);
  // Replaying nothing counts as a failure, so an empty or wrongly chosen folder does not pass as a
  // good corpus run.
  return count == 0 ? 2 : 0;
}

int campaign(const Options& o) {
  // Must come before campaign_running is set, since from then on the handlers write to this
  // folder.
  std::snprintf(findings_dir, sizeof findings_dir, "%s", o.findings.c_str());
  fs::create_directories(o.corpus);
  fs::create_directories(o.findings);
  std::vector<Bytes> dictionary;
  if (o.dictionary) dictionary = read_dictionary(*o.dictionary);
  campaign_running = true;

  CoverageBook book;
  std::vector<Bytes> corpus;
  std::set<std::string> names;
  // Adds an input to the corpus unless the same bytes are there already, and returns whether it
  // did. Inputs loaded from disk are not written back, so those from seed folders are not copied
  // into the corpus folder.
  auto keep = [&](Bytes input, bool write) {
    auto name = hex_name(input);
    if (!names.insert(name).second) return false;
    if (write)
      std::ofstream(o.corpus / name, std::ios::binary)
          .write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size()));
    corpus.push_back(std::move(input));
    return true;
  };
  std::vector<fs::path> sources = o.paths;
  sources.push_back(o.corpus);
  for (const auto& source : sources)
    for (const auto& file : files_under(source)) {
      auto input = read_file(file);
      if (!input) continue;
      // Cut before hashing and running, so the in-memory seed may differ from its file, which is
      // left as it is.
      if (input->size() > o.max_len) input->resize(o.max_len);
      arm_timeout(o.timeout);
      run_one(*input);
      arm_timeout(0);
      // The result is ignored: this call records what the seeds already reach, so that later
      // inputs are kept just for going beyond it.
      book.take_new();
      keep(std::move(*input), false);  // every seed stays, new coverage or not
    }
  // The loop takes a remainder by the corpus size, so at least one input must exist, even an empty
  // one.
  if (corpus.empty()) corpus.push_back({});

  Mutator mutator(o.seed, o.max_len, dictionary);
  // Chooses the base input, with a different seed so it does not repeat the mutator's sequence.
  // Taking the smaller of two draws favours the end: with 10 inputs and draws 7 and 2, the index
  // is 10 - 1 - 2 = 7.
  std::mt19937_64 pick(o.seed ^ 0x9e3779b97f4a7c15ULL);
  auto start = std::chrono::steady_clock::now();
  auto last_report = start;
  std::uint64_t execs = 0, found = 0;
  std::printf("fuzz: campaign of %.0f s, seed %llu, %zu seeds, %zu features\n", *o.campaign_seconds,
              static_cast<unsigned long long>(o.seed), corpus.size(), book.features());
  std::fflush(stdout);
  for (;;) {
    auto now = std::chrono::steady_clock::now();
    double elapsed = std::chrono::duration<double>(now - start).count();
    // Checked between inputs, so a campaign can overrun its time by as long as the last input
    // takes.
    if (elapsed >= *o.campaign_seconds) break;
    if (now - last_report > std::chrono::seconds(30)) {
      last_report = now;
      std::printf("fuzz: %.0f s, %llu execs (%.0f/s), corpus %zu, features %zu\n", elapsed,
                  static_cast<unsigned long long>(execs), execs / elapsed, corpus.size(), book.features());
      std::fflush(stdout);
    }
    // Newer inputs are picked more often: they tend to sit at the edge of what is covered.
    std::size_t index = corpus.size() - 1 - std::min(pick() % corpus.size(), pick() % corpus.size());
    Bytes input = mutator.mutate(corpus[index], corpus);
    arm_timeout(o.timeout);
    run_one(input);
    arm_timeout(0);
    ++execs;
    // take_new comes first because it must run after each input to record and clear the counters.
    // In a build without hooks it returns false every time, so the corpus stays at its seeds.
    if (book.take_new() && keep(std::move(input), true)) ++found;
  }
  double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // A finding kept by the handlers ends the process before this point, which is why the number of
  // findings is a fixed 0.
  std::printf("fuzz: done: %.0f s, %llu execs, corpus %zu (%llu new), features %zu%s, findings 0\n", elapsed,
              static_cast<unsigned long long>(execs), corpus.size(), static_cast<unsigned long long>(found),
              book.features(), coverage_seen ? "" : " (no coverage hooks: an uninstrumented build)");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Runs before parsing because it receives pointers to argc and argv and may change them.
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
  auto options = parse_options(argc, argv);
  if (!options) return 2;
  // Installed before the first input in either mode; the alarm itself is armed by campaign alone.
  install_handlers(options->timeout);
  if (options->campaign_seconds) return campaign(*options);
  if (options->paths.empty()) {
    std::fprintf(stderr, "usage: %s [PATH ...] | -campaign=SECONDS -corpus=DIR [options] [SEED_DIR ...]\n", argv[0]);
    return 2;
  }
  return replay(*options);
}
