#pragma once
// System-wide hot keys: who holds which combination (threads of ours, or another application),
// and the pipeline's stage that turns a matching key press into WM_HOTKEY for its holder.
#include <optional>
#include <set>
#include <vector>

#include "win32/hotkeys.hpp"
#include "win32/sim/desktop_lock.hpp"
#include "win32/sim/input_model.hpp"

namespace ruva::win32::sim {

struct HotkeyRegistration {
  DWORD thread = 0;  // 0: another application holds it
  int id = 0;
  UINT modifiers = 0;  // MOD_ALT, MOD_CONTROL, MOD_SHIFT, MOD_WIN
  UINT vk = 0;
  bool no_repeat = false;
  bool operator==(const HotkeyRegistration&) const = default;
};

class HotkeysModel {
 public:
  BOOL RegisterHotKey(const DesktopLock&, DWORD self, int id, UINT modifiers, UINT vk);
  BOOL UnregisterHotKey(const DesktopLock&, DWORD self, int id);

  // Another application registers the combination (it keeps it for the whole scenario).
  void hold_as_other_application(const DesktopLock&, UINT modifiers, UINT vk);
  std::vector<HotkeyRegistration> registrations(const DesktopLock&) const { return registrations_; }

  // The pipeline's stage, after the key state took `event`: the registration whose combination
  // the press completes (the key with exactly its modifiers held), or nothing. `repeat` tells a
  // press of a key that was already down.
  std::optional<HotkeyRegistration> match(const DesktopLock& lock, const InputModel& input, const InputRecord& event,
                                          bool repeat) const;

 private:
  std::vector<HotkeyRegistration> registrations_;
};

// The modifiers held now, as RegisterHotKey names them.
UINT held_hotkey_modifiers(const DesktopLock& lock, const InputModel& input);

}  // namespace ruva::win32::sim
