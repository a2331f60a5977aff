// Text insertion: fitting an answer into 256-unit windows of text on each side of the caret
// (median of 2,000 runs after 100 warm-up runs). The windows and the answer run every rule to the
// end: a sentence start before, a lower-case continuation after, accented letters throughout.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "input/adaptation/adaptation.hpp"
#include "util/utf.hpp"

using namespace ruva;
using Clock = std::chrono::steady_clock;

namespace {

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string first;
  in >> first;
  return first.empty() ? "unknown" : first;
}

double median(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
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
  fmt::print("load_average_1min: {}\n", load_average());
  return 0;
}
