#include "win32/sim/hotkeys_model.hpp"

#include <algorithm>

#include "win32/sim/threads_model.hpp"

namespace ruva::win32::sim {

namespace {
constexpr UINT kModifierMask = MOD_ALT | MOD_CONTROL | MOD_SHIFT | MOD_WIN;

bool is_modifier_key(WORD vk) {
  return vk == VK_SHIFT || vk == VK_CONTROL || vk == VK_MENU || vk == VK_LWIN || vk == VK_RWIN ||
         (vk >= VK_LSHIFT && vk <= VK_RMENU);
}
}  // namespace

UINT held_hotkey_modifiers(const DesktopLock& lock, const InputModel& input) {
  auto down = [&](int vk) { return (input.GetAsyncKeyState(lock, vk) & 0x8000) != 0; };
  UINT held = 0;
  if (down(VK_MENU)) held |= MOD_ALT;
  if (down(VK_CONTROL)) held |= MOD_CONTROL;
  if (down(VK_SHIFT)) held |= MOD_SHIFT;
  if (down(VK_LWIN) || down(VK_RWIN)) held |= MOD_WIN;
  return held;
}

BOOL HotkeysModel::RegisterHotKey(const DesktopLock&, DWORD self, int id, UINT modifiers, UINT vk) {
  const UINT combination = modifiers & kModifierMask;
  bool taken = std::any_of(registrations_.begin(), registrations_.end(), [&](const HotkeyRegistration& r) {
    return (r.modifiers == combination && r.vk == vk) || (r.thread == self && r.id == id);
  });
  if (taken) {
    ThreadsModel::set_last_error(ERROR_HOTKEY_ALREADY_REGISTERED);
    return FALSE;
  }
  registrations_.push_back({self, id, combination, vk, (modifiers & MOD_NOREPEAT) != 0});
  return TRUE;
}

BOOL HotkeysModel::UnregisterHotKey(const DesktopLock&, DWORD self, int id) {
  auto it = std::find_if(registrations_.begin(), registrations_.end(),
                         [&](const HotkeyRegistration& r) { return r.thread == self && r.id == id; });
  if (it == registrations_.end()) {
    ThreadsModel::set_last_error(ERROR_HOTKEY_NOT_REGISTERED);
    return FALSE;
  }
  registrations_.erase(it);
  return TRUE;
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
