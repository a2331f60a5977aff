// The selection probe's own cost beside its waits: wall time of a probe minus the time it spent
// sleeping on the clock, with a simulated editor that copies at once. Three cases: a selected
// text, nothing selected, and a user's clipboard of 64 formats and 32 MiB that the probe saves
// and puts back.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "input/clipboard.hpp"
#include "input/selection.hpp"
#include "util/clock.hpp"
#include "win32/api.hpp"
#include "win32/sim/simwin.hpp"

#include "bench_support.hpp"

using namespace ruva;
using bench::load_average;
using bench::median;
using bench::SleepCountingClock;

namespace {

double thread_cpu_ms() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Milliseconds of one probe beyond its sleeps; `cpu` receives the probing thread's CPU time, which
// a busy machine does not stretch (SimWin's clipboard work runs on the calling thread).
double probe_overhead_ms(double* cpu = nullptr) {
  SleepCountingClock::take_slept();
  const double cpu_start = thread_cpu_ms();
  const auto start = std::chrono::steady_clock::now();
  auto result = input::probe_foreground_selection();
  const auto wall = std::chrono::steady_clock::now() - start;
  if (cpu) *cpu = thread_cpu_ms() - cpu_start;
  if (!result) {
    std::fprintf(stderr, "the probe failed: %s\n", result.error().c_str());
    std::exit(1);
  }
  return std::chrono::duration<double, std::milli>(wall - SleepCountingClock::take_slept()).count();
}

std::vector<std::uint8_t> utf16z(const std::u16string& text) {
  std::vector<std::uint8_t> out;
  for (char16_t unit : text) out.insert(out.end(), {static_cast<std::uint8_t>(unit & 0xFF), static_cast<std::uint8_t>(unit >> 8)});
  out.insert(out.end(), {0, 0});
  return out;
}

}  // namespace

int main() {
  SleepCountingClock clock;
  util::ScopedClock use_clock(clock);
  win32::sim::SimWin os;
  win32::ScopedApi use_os(os);

  auto copying = os.add_text_editor({.text = u"a selected sentence", .selection_start = 0, .selection_end = 19});
  auto nothing = os.add_text_editor({.text = u"no selection"});
  const win32::HWND user_app = os.add_window({.process_id = 4321, .class_name = u"UserApp"});
  const auto user_text = win32::sim::ClipboardWrite{user_app, {{win32::kCF_UNICODETEXT, utf16z(u"the user's text")}}};

  std::vector<double> text, none, full, full_cpu;
  os.set_foreground(copying->window());
  for (int i = 0; i < 40; ++i) {
    os.copy_as_other_program(user_text);
    text.push_back(probe_overhead_ms());
  }
  os.set_foreground(nothing->window());
  for (int i = 0; i < 15; ++i) {
    os.copy_as_other_program(user_text);
    none.push_back(probe_overhead_ms());
  }

  // 64 formats of 512 KiB: the most a snapshot keeps.
  win32::sim::ClipboardWrite big{user_app, {}};
  for (int i = 0; i < 64; ++i)
    big.items.push_back({os.RegisterClipboardFormatW(u"Bench Format " + std::u16string(1, static_cast<char16_t>(u'A' + i))),
                         std::vector<std::uint8_t>(input::kMaxSnapshotBytes / 64, static_cast<std::uint8_t>(i))});
  os.set_foreground(copying->window());
  for (int i = 0; i < 15; ++i) {
    os.copy_as_other_program(big);
    double cpu = 0;
    full.push_back(probe_overhead_ms(&cpu));
    full_cpu.push_back(cpu);
  }

  fmt::print("probe_text_overhead_median: {:.2f} ms\n", median(text));
  fmt::print("probe_nothing_overhead_median: {:.2f} ms\n", median(none));
  fmt::print("probe_full_clipboard_overhead_median: {:.2f} ms\n", median(full));
  fmt::print("probe_full_clipboard_cpu_median: {:.2f} ms\n", median(full_cpu));
  fmt::print("load_average_1min: {}\n", load_average());
  return 0;
}
