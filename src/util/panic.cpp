/*
 * Turns a fatal failure into one hook call and then the end of the thread or process. panic
 * collects the message, source position and thread name for report_panic, then exits on the main
 * thread or throws PanicUnwind elsewhere. A mutex guards the shared hook.
 */
#include "util/panic.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "util/thread.hpp"

namespace ruva::util {

namespace {
std::mutex hook_mutex;
PanicHook& hook_slot() {
  static PanicHook hook = default_panic_hook;
  return hook;
}
}  // namespace

PanicHook set_panic_hook(PanicHook hook) {
  std::lock_guard g(hook_mutex);
  PanicHook previous = std::move(hook_slot());
  // Calling an empty std::function throws, so an empty hook restores the default.
  hook_slot() = hook ? std::move(hook) : PanicHook(default_panic_hook);
  return previous;
}

void default_panic_hook(const PanicInfo& info) {
  auto text = fmt::format("thread '{}' panicked at {}:{}:{}", info.thread_name, info.file, info.line, info.column);
  if (info.message) text += ":\n" + *info.message;
  text += '\n';
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
}

void report_panic(const PanicInfo& info) {
  PanicHook hook;
  {
    std::lock_guard g(hook_mutex);
    // The hook is copied and runs unlocked, so it can itself call set_panic_hook without
    // deadlocking.
    hook = hook_slot();
  }
  hook(info);
}

namespace {
// Static initialisation runs on the process's initial thread, before anything can start another.
const std::thread::id main_thread_id = std::this_thread::get_id();
}  // namespace

bool is_main_thread() { return std::this_thread::get_id() == main_thread_id; }

void panic(std::string message, std::source_location where) {
  report_panic(PanicInfo{std::move(message), where.file_name(), static_cast<unsigned>(where.line()),
                         static_cast<unsigned>(where.column()), current_thread_name()});
  if (is_main_thread()) {
    // _Exit runs no destructors or atexit handlers, so buffered output is flushed first.
    std::fflush(nullptr);
    std::_Exit(kPanicExitCode);
  }
  throw PanicUnwind{};
}

}  // namespace ruva::util
