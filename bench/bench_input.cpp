// The keyboard hook's time per key event, called directly 100,000 times per kind of event with a
// table of 7 Windows-key shortcuts: a plain key that passes on, a table match (swallowed, Start-menu
// guard injected, press delivered) and a key taken by the recorder. The calls run inside a hook
// call of the simulated desktop, as the real hook runs, so the guard's SendInput only queues.
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "input/keyboard_hook.hpp"
#include "util/thread.hpp"
#include "win32/api.hpp"
#include "win32/sim/simwin.hpp"

#include "bench_support.hpp"

namespace {

using namespace ruva;
using bench::load_average;
using Clock = std::chrono::steady_clock;

constexpr int kCalls = 100'000;
constexpr win32::WORD kStartBenchKey = 0x87;  // F24: hands the bench to the hook thread

struct Timings {
  std::vector<double> micros;
  double p99() {
    std::sort(micros.begin(), micros.end());
    return micros[static_cast<std::size_t>(static_cast<double>(micros.size()) * 0.99)];
  }
  double max() const { return *std::max_element(micros.begin(), micros.end()); }
};

win32::LRESULT timed_call(Timings& timings, win32::WPARAM message, win32::DWORD vk) {
  win32::KBDLLHOOKSTRUCT event{.vkCode = vk, .time = win32::hooks().GetTickCount()};
  auto start = Clock::now();
  win32::LRESULT result = input::keyboard_hook_proc(win32::kHC_ACTION, message, reinterpret_cast<win32::LPARAM>(&event));
  timings.micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  return result;
}

void set_up_state() {
  auto state = input::keyboard_hook_process().state.lock();
  auto& s = **state;
  const win32::WORD keys[] = {'K', 'L', 'M', 'N', 'P', 'Q', 'R'};
  for (std::uint32_t i = 0; i < 7; ++i)
    s.shortcut_table.push_back({keys[i], static_cast<input::KeyModifiers>(input::kModifierWin | (i % 2 ? 4 : 0)),
                                0x80000u + keys[i]});
  s.handler = std::make_shared<const input::WindowsKeyHandler>([](std::uint32_t, bool) {});
  s.defer_releases = true;
}

struct Results {
  Timings plain, match, recording;
};

Results run_bench() {
  Results r;
  r.plain.micros.reserve(kCalls);
  r.match.micros.reserve(kCalls);
  r.recording.micros.reserve(kCalls);
  set_up_state();
  // Plain typing: 'A' pressed and released with no modifier held (the table is searched only with Win).
  for (int i = 0; i < kCalls / 2; ++i) {
    timed_call(r.plain, win32::kWM_KEYDOWN, 'A');
    timed_call(r.plain, win32::kWM_KEYUP, 'A');
  }
  // Win+R (the last entry) pressed and released while Win stays held.
  timed_call(r.plain, win32::kWM_KEYDOWN, win32::kVK_LWIN);
  for (int i = 0; i < kCalls / 2; ++i) {
    timed_call(r.match, win32::kWM_KEYDOWN, 'R');
    timed_call(r.match, win32::kWM_KEYUP, 'R');
  }
  timed_call(r.plain, win32::kWM_KEYUP, win32::kVK_LWIN);
  // Recording: Ctrl held, K pressed and released.
  {
    auto state = input::keyboard_hook_process().state.lock();
    (**state).recording = std::make_shared<const input::RecordingCallback>([](const std::string&) {});
  }
  timed_call(r.plain, win32::kWM_KEYDOWN, win32::kVK_LCONTROL);
  for (int i = 0; i < kCalls / 2; ++i) {
    timed_call(r.recording, win32::kWM_KEYDOWN, 'K');
    timed_call(r.recording, win32::kWM_KEYUP, 'K');
  }
  timed_call(r.plain, win32::kWM_KEYUP, win32::kVK_LCONTROL);
  return r;
}

std::promise<Results> results;
bool bench_ran = false;

win32::LRESULT bench_entry(int code, win32::WPARAM w, win32::LPARAM l) {
  const auto* event = reinterpret_cast<const win32::KBDLLHOOKSTRUCT*>(l);
  if (!bench_ran && event->vkCode == kStartBenchKey && w == win32::kWM_KEYDOWN) {
    bench_ran = true;
    results.set_value(run_bench());
    return 1;
  }
  return win32::hooks().CallNextHookEx(0, code, w, l);
}

}  // namespace

int main() {
  win32::sim::SimWin desktop;
  win32::install_api(&desktop);
  desktop.set_hook_timeout(std::chrono::minutes(10));
  std::atomic<win32::DWORD> hook_thread{0};
  auto pump = util::spawn_thread("bench-hook", [&] {
    if (!desktop.SetWindowsHookExW(win32::kWH_KEYBOARD_LL, bench_entry, 0, 0)) return;
    hook_thread = desktop.GetCurrentThreadId();
    win32::MSG msg;
    while (desktop.GetMessageW(&msg, 0, 0, 0) > 0) {
    }
  });
  while (hook_thread == 0) std::this_thread::yield();
  desktop.user_key_down(kStartBenchKey);
  Results r = results.get_future().get();
  desktop.wait_input_idle();
  desktop.PostThreadMessageW(hook_thread, win32::kWM_QUIT, 0, 0);
  pump.join();

  fmt::print("hook_proc_plain_key_p99: {:.2f} us\n", r.plain.p99());
  fmt::print("hook_proc_match_p99: {:.2f} us\n", r.match.p99());
  fmt::print("hook_proc_recording_p99: {:.2f} us\n", r.recording.p99());
  fmt::print("hook_proc_max: {:.2f} us\n", std::max({r.plain.max(), r.match.max(), r.recording.max()}));
  fmt::print("load_average_1min: {}\n", load_average());
  win32::install_api(nullptr);
  std::fflush(nullptr);
  std::_Exit(0);  // the delivery thread runs for the whole process, as in the program
}
