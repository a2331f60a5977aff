#pragma once
// A panic is a fatal failure inside one thread: the hook records it, then the thread ends.
// On the main thread that ends the process with exit code 101.
#include <functional>
#include <optional>
#include <source_location>
#include <string>

namespace ruva::util {

struct PanicInfo {
  std::optional<std::string> message;  // the payload when it is text (an empty text is still text)
  std::string file;
  unsigned line = 0;
  unsigned column = 0;
  std::string thread_name;
};

using PanicHook = std::function<void(const PanicInfo&)>;

// Replaces the hook and answers the previous one, so a new hook can chain to it.
PanicHook set_panic_hook(PanicHook hook);
// The hook that prints "thread '<name>' panicked at <file>:<line>:<column>" to stderr, followed by
// ":\n<message>" when the payload is text.
void default_panic_hook(const PanicInfo& info);

// Thrown by `panic` off the main thread; caught only by the thread entry of `spawn_thread`.
// Unwinding through a `Guarded` guard poisons it.
struct PanicUnwind {};

[[noreturn]] void panic(std::string message, std::source_location where = std::source_location::current());

// Runs the hook for `info` (used by `panic` and by handlers of uncaught failures).
void report_panic(const PanicInfo& info);

// The process's initial thread counts as the main thread.
bool is_main_thread();

inline constexpr int kPanicExitCode = 101;

}  // namespace ruva::util
