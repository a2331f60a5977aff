/*
 * Keeps the installed keyboard hooks and, for each thread, a queue of hook calls waiting to be
 * run. An input event is turned into a call by call_for, queued for the hook's thread and taken
 * from there by that thread. The outcome comes back through answered or missed, and a miss can
 * uninstall the hook. Calls are shared pointers, so one that a thread has already taken stays
 * valid after the queue lets go of it.
 */
#include "win32/sim/hooks_model.hpp"

#include <algorithm>

#include "win32/sim/threads_model.hpp"

namespace ruva::win32::sim {

HHOOK HooksModel::install(const DesktopLock&, DWORD thread, HOOKPROC proc, HMODULE module) {
  HHOOK handle = ++next_handle_;
  hooks_.push_back({handle, thread, proc, 0, module});
  return handle;
}

BOOL HooksModel::remove(const DesktopLock&, HHOOK hook) {
  auto it = std::find_if(hooks_.begin(), hooks_.end(), [&](const Hook& h) { return h.handle == hook; });
  if (it == hooks_.end()) {
    ThreadsModel::set_last_error(kERROR_INVALID_HANDLE);
    return kFALSE;
  }
  hooks_.erase(it);
  return kTRUE;
}

// Returns a copy in reverse order, so a caller can walk it while hooks are installed or removed.
std::vector<HooksModel::Hook> HooksModel::chain(const DesktopLock&) const { return {hooks_.rbegin(), hooks_.rend()}; }

std::vector<HooksModel::Hook> HooksModel::chain_after(const DesktopLock& lock, HHOOK hook) const {
  auto all = chain(lock);
  auto it = std::find_if(all.begin(), all.end(), [&](const Hook& h) { return h.handle == hook; });
  if (it == all.end()) return {};
  return {std::next(it), all.end()};
}

DWORD HooksModel::tick_count() {
  const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(util::clock().now().time_since_epoch());
  // The cast keeps the low 32 bits, so the count starts again from 0 after about 49.7 days.
  return static_cast<DWORD>(since.count());
}

HookCall HooksModel::call_for(const DesktopLock& lock, const InputModel& input, const InputRecord& event) {
  auto down = [&](int vk) { return (input.GetAsyncKeyState(lock, vk) & 0x8000) != 0; };
  // The key state is the one before the event, so a press of Alt does not show in it yet and has
  // to be recognised from the event's own key.
  const bool alt_key = event.vk == kVK_LMENU || event.vk == kVK_RMENU;
  // Alt makes key messages system messages, unless Ctrl is held with it (AltGr and Ctrl+Alt).
  const bool system = (alt_key || down(kVK_MENU)) && !down(kVK_CONTROL);
  HookCall call;
  call.message = event.up ? (system ? kWM_SYSKEYUP : kWM_KEYUP) : (system ? kWM_SYSKEYDOWN : kWM_KEYDOWN);
  // An event with no virtual key carries a character unit, which travels in the scan code under
  // VK_PACKET.
  call.data.vkCode = event.vk == 0 ? kVK_PACKET : event.vk;
  call.data.scanCode = event.vk == 0 ? event.unit : InputModel::MapVirtualKeyExW(event.vk, kMAPVK_VK_TO_VSC, 0);
  if (event.injected) call.data.flags |= kLLKHF_INJECTED;
  if (event.up) call.data.flags |= kLLKHF_UP;
  if (down(kVK_MENU) || (alt_key && !event.up)) call.data.flags |= kLLKHF_ALTDOWN;
  call.data.time = event.time;
  call.data.dwExtraInfo = event.extra_info;
  return call;
}

void HooksModel::queue(const DesktopLock&, DWORD thread, std::shared_ptr<HookCall> call) {
  calls_[thread].push_back(std::move(call));
}

bool HooksModel::has_call(const DesktopLock&, DWORD thread) const {
  auto it = calls_.find(thread);
  return it != calls_.end() && !it->second.empty();
}

std::shared_ptr<HookCall> HooksModel::take_call(const DesktopLock&, DWORD thread) {
  // The queue must not be empty, so has_call has to be checked first under the same lock.
  auto& queue = calls_[thread];
  auto call = std::move(queue.front());
  queue.pop_front();
  return call;
}

void HooksModel::answered(const DesktopLock&, HHOOK hook) {
  for (auto& h : hooks_)
    if (h.handle == hook) h.misses = 0;
}

void HooksModel::missed(const DesktopLock&, HHOOK hook, DWORD thread, const std::shared_ptr<HookCall>& call) {
  auto& queue = calls_[thread];
  // Removes the call only if the thread has not taken it yet; otherwise nothing matches and the
  // queue stays as it is.
  queue.erase(std::remove(queue.begin(), queue.end(), call), queue.end());
  auto it = std::find_if(hooks_.begin(), hooks_.end(), [&](const Hook& h) { return h.handle == hook; });
  // The hook may have been uninstalled during the wait, in which case there is no miss to count.
  if (it != hooks_.end() && ++it->misses >= kHookMissesBeforeRemoval) hooks_.erase(it);
}

}  // namespace ruva::win32::sim
