/*
 * Turns the current call stack, up to 128 frames, into numbered lines of text, with C++ names
 * demangled where possible.
 */
#include <cxxabi.h>
#include <execinfo.h>
#include <fmt/format.h>

#include <cstdlib>

#include "system/diagnostics/panic_hook.hpp"

namespace ruva::system::diagnostics {

namespace {

// "binary(mangled+0x1f) [0x...]" with the mangled name made readable.
std::string readable_frame(const char* frame) {
  std::string text(frame);
  auto open = text.find('('), plus = text.find('+', open);
  // A frame such as "app(+0x1f)" has no name between the bracket and the plus, so it is returned
  // unchanged.
  if (open == text.npos || plus == text.npos || plus == open + 1) return text;
  int status = 0;
  char* name = abi::__cxa_demangle(text.substr(open + 1, plus - open - 1).c_str(), nullptr, nullptr, &status);
  if (status != 0 || !name) return text;
  text = text.substr(0, open + 1) + name + text.substr(plus);
  // The demangler allocates its result with malloc, so it is released with free.
  std::free(name);
  return text;
}

}  // namespace

std::string capture_backtrace() {
  void* frames[128];
  int count = ::backtrace(frames, 128);
  char** symbols = ::backtrace_symbols(frames, count);
  std::string out;
  for (int i = 0; i < count; ++i) {
    // Without symbol texts the raw addresses are printed instead.
    out += fmt::format("{:4}: {}\n", i, symbols ? readable_frame(symbols[i]) : fmt::format("{}", frames[i]));
  }
  // The array and its strings are one allocation, so the entries must not be freed singly.
  std::free(symbols);
  return out;
}

}  // namespace ruva::system::diagnostics
