#pragma once
// SimWin's input thread: takes the input stream's events one at a time, in order, through
// low-level keyboard hooks, the asynchronous key state, hot keys, the shell and the focused
// application (a mouse button only through the key state and the application). Started with the first event; stopped and joined when SimWin goes away.
#include <atomic>
#include <thread>

#include "win32/sim/desktop_lock.hpp"
#include "win32/sim/input_model.hpp"

namespace ruva::win32::sim {

class Desktop;

class InputPipeline {
 public:
  explicit InputPipeline(Desktop& desktop) : desktop_(desktop) {}
  ~InputPipeline();
  InputPipeline(const InputPipeline&) = delete;
  InputPipeline& operator=(const InputPipeline&) = delete;

  // Starts the thread unless it runs (call with the desktop locked, after enqueueing).
  void ensure_started(const DesktopLock&);
  bool on_input_thread() const { return std::this_thread::get_id() == thread_id_.load(); }

 private:
  void run();
  // Whether `event` reaches the application of window `focus`.
  bool reaches(const DesktopLock& lock, const InputRecord& event, HWND focus) const;
  // Hands the event to the newest low-level hook that answers in time; true when it withholds it.
  bool hooks_withhold(DesktopLock& lock, const InputRecord& event);
  // The key state, hot keys, the shell and the focused application.
  void deliver(DesktopLock& lock, const InputRecord& event);
  // A mouse button: the key state and the foreground window's application (the user clicks there).
  void deliver_button(DesktopLock& lock, const InputRecord& event);

  Desktop& desktop_;
  std::thread thread_;
  std::atomic<std::thread::id> thread_id_{};
};

}  // namespace ruva::win32::sim
