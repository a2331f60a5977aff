#include "win32/sim/input_pipeline.hpp"

#include "util/thread.hpp"
#include "win32/sim/apps/app.hpp"
#include "win32/sim/apps/screenshot_tool.hpp"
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
    if (event.mouse)
      deliver_button(lock, event);
    else if (!hooks_withhold(lock, event))
      deliver(lock, event);
    input.mark_processed(lock);
    lock.notify_all();
  }
}

bool InputPipeline::hooks_withhold(DesktopLock& lock, const InputRecord& event) {
  InputModel& input = desktop_.input;
  for (const auto& hook : desktop_.hooks.chain(lock)) {
    auto call = std::make_shared<HookCall>(HooksModel::call_for(lock, input, event));
    call->hook = hook.handle;
    call->proc = hook.proc;
    desktop_.hooks.queue(lock, hook.thread, call);
    lock.notify_all();
    lock.wait_for(desktop_.hooks.timeout(lock), [&] { return call->done || input.stopping(lock); });
    if (input.stopping(lock)) return true;
    if (!call->done) {
      desktop_.hooks.missed(lock, hook.handle, hook.thread, call);
      continue;
    }
    desktop_.hooks.answered(lock, hook.handle);
    // The hook's answer stands for the rest of the chain, which it reached through CallNextHookEx.
    return call->result != 0;
  }
  return false;
}

void InputPipeline::deliver_button(DesktopLock& lock, const InputRecord& event) {
  desktop_.input.update_key_state(lock, event);
  HWND focus = desktop_.windows.GetForegroundWindow(lock);
  auto app = desktop_.input.app_of(lock, focus);
  if (!app || !desktop_.windows.IsWindow(lock, focus)) return;
  apps::AppContext context(desktop_, lock, focus);
  app->on_button(context, event);
}

void InputPipeline::deliver(DesktopLock& lock, const InputRecord& event) {
  InputModel& input = desktop_.input;
  const bool repeat = !event.up && event.vk != 0 && (input.GetAsyncKeyState(lock, event.vk) & 0x8000) != 0;
  input.update_key_state(lock, event);
  auto hotkey = desktop_.hotkeys.match(lock, input, event, repeat);
  if (hotkey && hotkey->thread != 0) {
    auto l = static_cast<LPARAM>((static_cast<DWORD>(hotkey->vk) << 16) | (hotkey->modifiers & 0xFFFF));
    (void)desktop_.messages.PostThreadMessageW(lock, hotkey->thread, kWM_HOTKEY, static_cast<WPARAM>(hotkey->id), l);
  }
  bool menu = input.shell_activates_menu(lock, event);
  if (hotkey) return;  // the holder of the hot key takes the press; no application sees it
  if (apps::ScreenshotTool::shell_takes(desktop_, lock, event)) return;
  HWND focus = desktop_.windows.GetForegroundWindow(lock);
  auto app = input.app_of(lock, focus);
  if (!app || !desktop_.windows.IsWindow(lock, focus) || !reaches(lock, event, focus)) return;
  if (input.in_menu(lock, focus)) {
    // The menu loop has the keyboard: the window sees none of it, Ctrl+V pastes nothing.
    if (menu || (event.vk == kVK_ESCAPE && !event.up)) input.leave_menu(lock, focus);
    return;
  }
  apps::AppContext context(desktop_, lock, focus);
  app->on_input(context, event);
  if (menu) {
    app->on_menu_activation(context);
    input.enter_menu(lock, focus);
  }
}

}  // namespace ruva::win32::sim
