#include "win32/sim/hotkeys_model.hpp"

#include <algorithm>

#include "win32/sim/threads_model.hpp"

namespace ruva::win32::sim {

namespace {
constexpr UINT kModifierMask = kMOD_ALT | kMOD_CONTROL | kMOD_SHIFT | kMOD_WIN;

bool is_modifier_key(WORD vk) {
  return vk == kVK_SHIFT || vk == kVK_CONTROL || vk == kVK_MENU || vk == kVK_LWIN || vk == kVK_RWIN ||
         (vk >= kVK_LSHIFT && vk <= kVK_RMENU);
}
}  // namespace

UINT held_hotkey_modifiers(const DesktopLock& lock, const InputModel& input) {
  auto down = [&](int vk) { return (input.GetAsyncKeyState(lock, vk) & 0x8000) != 0; };
  UINT held = 0;
  if (down(kVK_MENU)) held |= kMOD_ALT;
  if (down(kVK_CONTROL)) held |= kMOD_CONTROL;
  if (down(kVK_SHIFT)) held |= kMOD_SHIFT;
  if (down(kVK_LWIN) || down(kVK_RWIN)) held |= kMOD_WIN;
  return held;
}

BOOL HotkeysModel::RegisterHotKey(const DesktopLock&, DWORD self, int id, UINT modifiers, UINT vk) {
  // RegisterHotKey: "An application must specify an id value in the range 0x0000 through 0xBFFF"
  // (0xC000 through 0xFFFF is for shared DLLs, and SimWin models only applications). The
  // documentation states the range but names no error for an id outside it; SimWin refuses it
  // with ERROR_INVALID_PARAMETER.
  if (id < kMinApplicationHotkeyId || id > kMaxApplicationHotkeyId) {
    ThreadsModel::set_last_error(kERROR_INVALID_PARAMETER);
    return kFALSE;
  }
  const UINT combination = modifiers & kModifierMask;
  // A second registration of one id by one thread is kept along with the first, as Windows does.
  bool taken = std::any_of(registrations_.begin(), registrations_.end(),
                           [&](const HotkeyRegistration& r) { return r.modifiers == combination && r.vk == vk; });
  if (taken) {
    ThreadsModel::set_last_error(kERROR_HOTKEY_ALREADY_REGISTERED);
    return kFALSE;
  }
  registrations_.push_back({self, id, combination, vk, (modifiers & kMOD_NOREPEAT) != 0});
  return kTRUE;
}

BOOL HotkeysModel::UnregisterHotKey(const DesktopLock&, DWORD self, int id) {
  // One registration at a time, the newest first.
  auto it = std::find_if(registrations_.rbegin(), registrations_.rend(),
                         [&](const HotkeyRegistration& r) { return r.thread == self && r.id == id; });
  if (it == registrations_.rend()) {
    ThreadsModel::set_last_error(kERROR_HOTKEY_NOT_REGISTERED);
    return kFALSE;
  }
  registrations_.erase(std::next(it).base());
  return kTRUE;
}

void HotkeysModel::hold_as_other_application(const DesktopLock&, UINT modifiers, UINT vk) {
  registrations_.push_back({0, 0, modifiers & kModifierMask, vk, false});
}

std::optional<HotkeyRegistration> HotkeysModel::match(const DesktopLock& lock, const InputModel& input,
                                                      const InputRecord& event, bool repeat) const {
  if (event.up || event.vk == 0 || is_modifier_key(event.vk)) return std::nullopt;
  const UINT held = held_hotkey_modifiers(lock, input);
  for (const auto& r : registrations_)
    if (r.vk == event.vk && r.modifiers == held && !(repeat && r.no_repeat)) return r;
  return std::nullopt;
}

}  // namespace ruva::win32::sim
