#pragma once
// The key sender through which all of the program's keyboard input goes (copy and paste chords,
// typed text), and the chords themselves. Every failure is a text; no chord waits or retries.
#include <chrono>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "util/clock.hpp"
#include "util/result.hpp"
#include "win32/input.hpp"

namespace ruva::input {

// The dwExtraInfo of every event the key sender sends. The keyboard hook examines such events
// like real typing, so this must never equal the hook's own marker for what it injects.
inline constexpr win32::ULONG_PTR KEY_SENDER_EXTRA_INFO = 0x5256'4B53;

// An unassigned key. Tapped while Alt or a Windows key is down, it makes that key's release no lone
// tap, which would open the focused window's menu or the Start menu.
inline constexpr std::uint16_t kMenuGuardKey = 0xE8;

// The sender's key identities (not virtual keys; each has its virtual key below).
enum class Key : std::uint8_t {
  Control,
  Shift,
  C,
  V,
  S,
  Insert,
  LAlt,
  RAlt,
  LShift,
  RShift,
  LWin,
  RWin,
  LControl,
  RControl,
  MenuGuard,
};
win32::WORD virtual_key_of(Key key);

enum class Direction : std::uint8_t { Press, Release };

struct KeyStep {
  Key key;
  Direction direction;
};

// One instance per probe, chord or typed text, used by one thread and disposed of right after.
// It remembers what it pressed and releases what is still down on disposal (and on destruction).
class KeySender {
 public:
  KeySender() = default;
  ~KeySender();
  KeySender(const KeySender&) = delete;
  KeySender& operator=(const KeySender&) = delete;

  // The steps in one SendInput call: the system inserts a call's events one after another, never
  // interspersed with the user's input, so no key of theirs lands inside a chord. When only some
  // get in, those count as sent and the failure names the first that did not.
  util::Result<void> keys(std::span<const KeyStep> steps);
  // A key by its scan code (0xE0nn for an extended key).
  util::Result<void> raw(std::uint16_t scan_code, Direction direction);
  // The whole text as Unicode keyboard input, in one batch (a surrogate pair is two events).
  util::Result<void> text(std::string_view utf8);
  // Key-ups for every key still pressed (in the order pressed) and every scan code still held;
  // failures are ignored.
  void release_pressed_keys();

 private:
  std::vector<std::pair<Key, win32::WORD>> pressed_;
  std::vector<std::uint16_t> held_scan_codes_;
};

// How long a text action waits for the user to let go of the modifier keys they hold (those of
// the shortcut that started it, usually) before its chords release them themselves.
inline constexpr std::chrono::milliseconds kModifierLetGoWait{1000};
// Waits, up to kModifierLetGoWait on util::clock(), until the user holds no Ctrl, Alt, Shift or
// Windows key. A key-up the program sent for a key the user still holds would end that key for
// the system too, so the user's next key would reach the target as another chord. Called before
// the clipboard operation lock is taken (clipboard_operation_lock_for_keys), never under it: a
// page's clipboard command would wait as long.
void wait_for_modifiers_let_go();
// Key-ups for the sided Alt, Shift and Windows keys the user holds (in the order LAlt, RAlt, LShift,
// RShift, LWin, RWin), in one call, after a tap of kMenuGuardKey when one is an Alt or Windows key.
util::Result<void> release_held_modifiers(KeySender& sender);
// The steps that lift the sided Alt and Ctrl keys the user holds (LAlt, RAlt, LCtrl, RCtrl), after
// a tap of kMenuGuardKey when one is an Alt, for a chord's one call; each noted as lifted.
std::vector<KeyStep> lifting_held_alt_and_control();
// The chords wait for nothing: they go out under the clipboard operation lock, each in one call
// (KeySender::keys), with the modifiers the user holds lifted inside it.
// Ctrl+C; only C when the user holds Ctrl.
util::Result<void> send_copy_chord(KeySender& sender);
// Ctrl+V, or Ctrl+Shift+V with `shift`.
util::Result<void> send_control_paste(KeySender& sender, bool shift);
// Shift+Insert, with held Ctrl keys released first.
util::Result<void> send_shift_insert(KeySender& sender);
// Types the text through a key sender of its own, NUL characters dropped (without_nul_characters).
util::Result<void> send_typed_text(std::string_view text);
// Disposes of the sender's keys (KeySender::release_pressed_keys).
void release_pressed_keys(KeySender& sender);

}  // namespace ruva::input
