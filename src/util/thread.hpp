#pragma once
// Named threads whose panics end only themselves, and the one thread with a chosen stack size.
#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <thread>

#include "util/result.hpp"

namespace ruva::util {

// The calling thread's name as spawn_thread gave it (the OS sees at most 15 bytes; panics report
// it whole); "main" or "<unnamed>" for threads started otherwise.
std::string current_thread_name();

// Starts a named thread. A panic inside `body` ends that thread after the panic hook ran;
// any other escaping exception is reported through the panic hook as well.
std::thread spawn_thread(std::string name, std::function<void()> body);
// The same for threads whose start may fail softly: the system's text when the thread cannot start.
Result<std::thread> try_spawn_thread(std::string name, std::function<void()> body);
// Starts a named thread that nobody joins. Use these rather than detaching a spawned thread: the
// thread waits until it is detached, since with mingw-w64's threads detaching one that already
// ended can leave a later new thread never started (seen under load).
void spawn_detached(std::string name, std::function<void()> body);
Result<void> try_spawn_detached(std::string name, std::function<void()> body);
// Test switch: the next try_spawn_thread or try_spawn_detached, after `let_through` more that
// start, fails with `system_text` instead of starting a thread (by default the text of a system
// with no thread left to give).
void fail_next_thread_start(std::string system_text = "Resource temporarily unavailable", unsigned let_through = 0);

// Runs `body` inside a panic boundary on the current thread: answers false when it panicked.
bool run_catching_panics(const std::function<void()>& body);

enum class StackThreadError { CreateFailed, Panicked };

// The calling thread's stack size as the system reserved it.
std::size_t current_thread_stack_size();

// Runs `body` on a new thread with exactly `stack_bytes` of stack and waits for it.
std::expected<void, StackThreadError> run_on_stack_thread(std::size_t stack_bytes, const std::function<void()>& body);

}  // namespace ruva::util
