#include "win32/sim/input_pipeline.hpp"

#include "util/thread.hpp"
#include "win32/sim/apps/app.hpp"
#include "win32/sim/desktop.hpp"

namespace ruva::win32::sim {

InputPipeline::~InputPipeline() {
  if (!thread_.joinable()) return;
  {
    DesktopLock lock(desktop_);
    desktop_.input.request_stop(lock);
    lock.notify_all();
  }
  thread_.join();
}

void InputPipeline::ensure_started(const DesktopLock&) {
  if (thread_.joinable()) return;
  thread_ = util::spawn_thread("simwin-input", [this] { run(); });
  thread_id_.store(thread_.get_id());
}

bool InputPipeline::reaches(const DesktopLock& lock, const InputRecord& event, HWND focus) const {
  if (!event.injected) return true;
  // Windows drops injected input aimed at an elevated program when ours is not elevated.
  DWORD process = 0;
  desktop_.windows.GetWindowThreadProcessId(lock, focus, &process);
  return !desktop_.process_info.shields(lock, desktop_.threads.own_process_id(), process);
}

void InputPipeline::run() {
  DesktopLock lock(desktop_);
  InputModel& input = desktop_.input;
  for (;;) {
    lock.wait([&] { return input.stopping(lock) || input.has_pending(lock); });
    if (input.stopping(lock)) return;
    InputRecord event = input.take_next(lock);
    input.log(lock, event);
    // Low-level keyboard hooks: none are modelled yet, so every event passes on.
    input.update_key_state(lock, event);
    // Hot keys: none are modelled yet, so every event passes on.
    bool menu = input.shell_activates_menu(lock, event);
    HWND focus = desktop_.windows.GetForegroundWindow(lock);
    if (auto app = input.app_of(lock, focus); app && desktop_.windows.IsWindow(lock, focus) && reaches(lock, event, focus)) {
      apps::AppContext context(desktop_, lock, focus);
      app->on_input(context, event);
      if (menu) app->on_menu_activation(context);
    }
    input.mark_processed(lock);
    lock.notify_all();
  }
}

}  // namespace ruva::win32::sim
