// Text insertion: fitting an answer into 256-unit windows of text on each side of the caret
// (median of 2,000 runs after 100 warm-up runs). The windows and the answer run every rule to the
// end: a sentence start before, a lower-case continuation after, accented letters throughout.
// Then the insertion of a 1 KiB answer into a simulated editor, on the real clock, without the
// time the inserting thread slept in it (selection polls, the typed-input wait): as a pill
// replacing its selection with a paste, and typed. Last, a chat window's insertion with
// adaptation on, where the insertion-context worker fits the answer into the editor's field: its
// wait for the worker counts, only the fixed sleeps do not.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "input/adaptation/adaptation.hpp"
#include "input/clipboard.hpp"
#include "input/insertion_context.hpp"
#include "input/text_commands.hpp"
#include "util/clock.hpp"
#include "util/utf.hpp"
#include "win32/api.hpp"
#include "win32/clipboard.hpp"
#include "win32/sim/apps/text_editor.hpp"
#include "win32/sim/simwin.hpp"

#include "bench_support.hpp"

using namespace ruva;
using bench::load_average;
using bench::median;
using bench::SleepCountingClock;
using Clock = std::chrono::steady_clock;

namespace {

// Milliseconds of one insertion beyond the sleeps of the inserting thread.
double insertion_overhead_ms(input::InsertionRequest request) {
  SleepCountingClock::take_slept();
  const auto start = std::chrono::steady_clock::now();
  auto answer = input::apply_text_blocking(std::move(request));
  const auto wall = std::chrono::steady_clock::now() - start;
  if (!answer || *answer != input::ApplyTextCode::Inserted) {
    fmt::print(stderr, "the insertion did not go through: {}\n", answer ? "not inserted" : answer.error());
    std::exit(1);
  }
  return std::chrono::duration<double, std::milli>(wall - SleepCountingClock::take_slept()).count();
}

double percentile95(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[(samples.size() * 95 + 99) / 100 - 1];
}

// `pattern` repeated to `units` UTF-16 units; every character of the pattern takes one unit.
std::u16string repeated(std::u16string_view pattern, std::size_t units) {
  std::u16string text;
  while (text.size() < units) text.append(pattern);
  text.resize(units);
  return text;
}

std::string utf8(const std::u16string& text) { return util::utf16_to_utf8_lossy(text); }

}  // namespace

int main() {
  constexpr std::size_t kWindow = 256;
  // The text before ends with a finished sentence, the text after goes on in lower case.
  const std::u16string ending = u"Die Übersicht für März ist fertig. ";
  const std::u16string before =
      repeated(u"Wir haben die Zahlen geprüft, und alles stimmt überein. ", kWindow - ending.size()) + ending;
  const std::u16string after =
      u" und " + repeated(u"danach schicken wir die Unterlagen an Frau Müller weiter ", kWindow - 5);

  input::ContextWindows windows;
  windows.before = utf8(before);
  windows.after = utf8(after);
  windows.language = 0;
  const std::string text = "  die Zahlen für April folgen nächste Woche, sobald das Team sie geprüft hat.  ";

  const std::string adapted = input::adaptation::adapt_insertion_text(windows, text);
  if (adapted != "Die Zahlen für April folgen nächste Woche, sobald das Team sie geprüft hat") {
    fmt::print(stderr, "the benchmark's text was not fitted as expected: \"{}\"\n", adapted);
    return 1;
  }

  std::vector<double> runs;
  std::size_t sink = 0;
  for (int i = 0; i < 2100; ++i) {
    const auto start = Clock::now();
    sink += input::adaptation::adapt_insertion_text(windows, text).size();
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    if (i >= 100) runs.push_back(us);  // the first runs load ICU's data and warm the caches
  }
  if (sink == 0) return 1;
  fmt::print("adapt_insertion_text_median: {:.1f} µs\n", median(runs));

  SleepCountingClock clock;
  util::ScopedClock use_clock(clock);
  win32::sim::SimWin os;
  win32::ScopedApi use_os(os);
  const std::string answer(1024, 'a');
  const win32::HWND user_app = os.add_window({.process_id = 4321, .class_name = u"UserApp"});
  std::vector<std::uint8_t> users{'u', 0, 's', 0, 0, 0};

  std::vector<double> pill;
  for (int i = 0; i < 12; ++i) {
    os.copy_as_other_program({user_app, {{win32::kCF_UNICODETEXT, users}}});
    auto editor = os.add_text_editor({.text = u"teh cat", .selection_start = 0, .selection_end = 3});
    os.set_foreground(editor->window());
    pill.push_back(insertion_overhead_ms(
        {.has_target = true, .target = editor->window(), .text = answer, .original_selection = "teh"}));
    // The user's clipboard comes back 2 s later; the next run starts after that.
    os.wait_for_clipboard_change(os.GetClipboardSequenceNumber());
    (void)input::clipboard_operation_lock();
  }
  std::vector<double> typed;
  auto editor = os.add_text_editor({.text = u""});
  os.set_foreground(editor->window());
  for (int i = 0; i < 20; ++i) {
    typed.push_back(insertion_overhead_ms(
        {.has_target = true, .target = editor->window(), .text = answer, .method = input::InsertMethod::SendInput}));
  }
  std::vector<double> fitted;
  {
    SleepCountingClock full_waits(true);
    util::ScopedClock use_full_waits(full_waits);
    for (int i = 0; i < 12; ++i) {
      os.copy_as_other_program({user_app, {{win32::kCF_UNICODETEXT, users}}});
      auto field = os.add_text_editor({.text = u"Thanks", .selection_start = 6, .selection_end = 6});
      os.expose_uia_field(field);
      os.set_foreground(field->window());
      fitted.push_back(insertion_overhead_ms(
          {.has_target = true, .target = field->window(), .text = "for your help.", .language = 1}));
      if (field->text() != u"Thanks for your help.") {
        fmt::print(stderr, "the answer was not fitted: \"{}\"\n", utf8(field->text()));
        return 1;
      }
      os.wait_for_clipboard_change(os.GetClipboardSequenceNumber());
      (void)input::clipboard_operation_lock();
    }
    // The worker ends before the desktop it works on goes away.
    auto& slot = input::insertion_context_slot();
    input::request_insertion_context_stop(slot);
    if (auto* handle = slot.get(); handle && handle->running()) handle->worker->wait_ended();
  }
  fmt::print("apply_text_pill_overhead_median: {:.2f} ms\n", median(pill));
  fmt::print("apply_text_pill_overhead_p95: {:.2f} ms\n", percentile95(pill));
  fmt::print("apply_text_typed_overhead_median: {:.2f} ms\n", median(typed));
  fmt::print("apply_text_adapted_overhead_median: {:.2f} ms\n", median(fitted));
  fmt::print("load_average_1min: {}\n", load_average());
  return 0;
}
