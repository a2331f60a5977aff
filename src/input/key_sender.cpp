/*
 * Turns chords and text into SendInput batches. A chord reads which modifiers the user holds,
 * builds one list of steps that taps the guard key, lifts the user's keys and strikes its own, and
 * hands the list to KeySender::keys as a single call. The sender remembers the presses that got
 * in, so that disposal can send their key-ups. Lifted keys are noted while the list is built,
 * before any event goes out. Waiting for the user to let go is a separate step that the chords
 * leave to their caller.
 */
#include "input/key_sender.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "input/lifted_keys.hpp"
#include "input/nul_characters.hpp"
#include "input/os_error.hpp"
#include "util/clock.hpp"
#include "util/utf.hpp"
#include "win32/thread.hpp"
#include "win32/window_manager.hpp"

namespace ruva::input {

using win32::INPUT;
using win32::WORD;

namespace {

// Steps carry `key`, while the held-state and lifted-key calls take `vk`. The two must agree
// through virtual_key_of, because lift_steps notes the one and sends the other.
struct SidedModifier {
  const char* name;
  Key key;
  WORD vk;
};
// The order of a table is the order of its key-ups. held_of returns pointers into the table, so a
// table passed to it must outlive the steps being built.
constexpr std::array<SidedModifier, 6> kHeldModifiers{{
    {"LAlt", Key::LAlt, win32::kVK_LMENU},
    {"RAlt", Key::RAlt, win32::kVK_RMENU},
    {"LShift", Key::LShift, win32::kVK_LSHIFT},
    {"RShift", Key::RShift, win32::kVK_RSHIFT},
    {"LWin", Key::LWin, win32::kVK_LWIN},
    {"RWin", Key::RWin, win32::kVK_RWIN},
}};
constexpr std::array<SidedModifier, 2> kHeldControls{{
    {"LCtrl", Key::LControl, win32::kVK_LCONTROL},
    {"RCtrl", Key::RControl, win32::kVK_RCONTROL},
}};
constexpr std::array<SidedModifier, 4> kHeldAltAndControls{{
    {"LAlt", Key::LAlt, win32::kVK_LMENU},
    {"RAlt", Key::RAlt, win32::kVK_RMENU},
    {"LCtrl", Key::LControl, win32::kVK_LCONTROL},
    {"RCtrl", Key::RControl, win32::kVK_RCONTROL},
}};

constexpr std::array<WORD, 8> kUserModifiers{win32::kVK_LCONTROL, win32::kVK_RCONTROL, win32::kVK_LMENU,
                                              win32::kVK_RMENU,     win32::kVK_LSHIFT,   win32::kVK_RSHIFT,
                                              win32::kVK_LWIN,      win32::kVK_RWIN};
constexpr auto kLetGoPoll = std::chrono::milliseconds(10);

// The system's key state, unless the hook has just let an event of the key through that the state
// may not show yet; an unsided key is held when either side is.
bool user_holds(WORD vk) {
  // An unsided key asks for its two sides, and a sided one falls through to the checks below, so
  // the recursion is one level deep.
  switch (vk) {
    case win32::kVK_SHIFT: return user_holds(win32::kVK_LSHIFT) || user_holds(win32::kVK_RSHIFT);
    case win32::kVK_CONTROL: return user_holds(win32::kVK_LCONTROL) || user_holds(win32::kVK_RCONTROL);
    case win32::kVK_MENU: return user_holds(win32::kVK_LMENU) || user_holds(win32::kVK_RMENU);
    default: break;
  }
  if (auto passed = passed_modifier_down(vk)) return *passed;
  // The top bit means down now. The low bit only hints at an earlier press, so a result of 0x0001
  // counts as not held.
  return (static_cast<std::uint16_t>(win32::input().GetAsyncKeyState(vk)) & 0x8000) != 0;
}

// Keys whose events need KEYEVENTF_EXTENDEDKEY (the grey keys and the right-hand modifiers).
bool is_extended_key(WORD vk) {
  switch (vk) {
    case win32::kVK_INSERT:
    case win32::kVK_DELETE:
    case win32::kVK_HOME:
    case win32::kVK_END:
    case win32::kVK_PRIOR:
    case win32::kVK_NEXT:
    case win32::kVK_LEFT:
    case win32::kVK_UP:
    case win32::kVK_RIGHT:
    case win32::kVK_DOWN:
    // Right Shift is absent from this list: it has a scan code of its own, not an extended one.
    case win32::kVK_RCONTROL:
    case win32::kVK_RMENU:
    case win32::kVK_LWIN:
    case win32::kVK_RWIN:
    case win32::kVK_APPS:
      return true;
    default:
      return false;
  }
}

// Callers that send a scan code or a UTF-16 unit pass 0 as `vk` and put the value in `scan`.
INPUT keyboard_event(WORD vk, WORD scan, win32::DWORD flags) {
  INPUT event;
  event.ki.wVk = vk;
  event.ki.wScan = scan;
  event.ki.dwFlags = flags;
  event.ki.dwExtraInfo = KEY_SENDER_EXTRA_INFO;
  return event;
}

// Sends the batch; every event must get in. A partly sent batch is a failure too.
util::Result<void> send(std::span<const INPUT> events) {
  // The whole batch is announced before the call and the shortfall after it: with 3 of 4 events
  // sent, 4 are noted first and then 1 as unsent.
  note_sender_events(events.size());
  const win32::UINT sent = win32::input().SendInput(events);
  if (sent < events.size()) note_sender_events_unsent(events.size() - sent);
  if (sent == events.size()) return {};
  return util::fail(fmt::format("SendInput sent {} of {} input events: {}", sent, events.size(), last_os_error_text()));
}

win32::DWORD up_flag(Direction direction) { return direction == Direction::Release ? win32::kKEYEVENTF_KEYUP : 0; }

// The keys of `keys` the user holds, in that order.
std::vector<const SidedModifier*> held_of(std::span<const SidedModifier> keys) {
  std::vector<const SidedModifier*> held;
  for (const auto& key : keys)
    if (user_holds(key.vk)) held.push_back(&key);
  return held;
}

// A chord's own Ctrl, pressed after the user's Alt, does not end that Alt's tap: lifting the Alt
// would open the target's menu, which then takes the chord's keys. A tapped unassigned key ends it,
// so it goes first, before any of the chord's keys.
void guard_steps(const std::vector<const SidedModifier*>& held, std::vector<KeyStep>& steps) {
  const bool alt_or_win = std::ranges::any_of(held, [](const SidedModifier* key) {
    return key->key == Key::LAlt || key->key == Key::RAlt || key->key == Key::LWin || key->key == Key::RWin;
  });
  // Shift alone needs no guard. With LShift held nothing is added; with LAlt held too, the guard's
  // press and release come first.
  if (!alt_or_win) return;
  steps.push_back({Key::MenuGuard, Direction::Press});
  steps.push_back({Key::MenuGuard, Direction::Release});
}

// The key-ups of the held keys, each noted as lifted for the keyboard hook.
void lift_steps(const std::vector<const SidedModifier*>& held, std::vector<KeyStep>& steps) {
  for (const auto* key : held) {
    // Noted while the list is still being built, so the note precedes the key-up. Whoever builds
    // such a list must send it, or the note tells of a key that was never lifted.
    note_lifted_key(key->vk);
    steps.push_back({key->key, Direction::Release});
  }
}

// The steps that lift the keys of `keys` the user holds, guarded.
std::vector<KeyStep> lifting_steps(std::span<const SidedModifier> keys) {
  // The held keys are read once, so the guard and the key-ups rest on the same answer even if the
  // user moves a finger meanwhile.
  const auto held = held_of(keys);
  std::vector<KeyStep> steps;
  guard_steps(held, steps);
  lift_steps(held, steps);
  return steps;
}

const char* label_of(Key key) {
  switch (key) {
    case Key::Control: return "Ctrl";
    case Key::Shift: return "Shift";
    case Key::C: return "C";
    case Key::V: return "V";
    case Key::S: return "S";
    case Key::Insert: return "Insert";
    case Key::LAlt: return "LAlt";
    case Key::RAlt: return "RAlt";
    case Key::LShift: return "LShift";
    case Key::RShift: return "RShift";
    case Key::LWin: return "LWin";
    case Key::RWin: return "RWin";
    case Key::LControl: return "LCtrl";
    case Key::RControl: return "RCtrl";
    case Key::MenuGuard: return "Menu guard";
  }
  return "?";
}

}  // namespace

win32::WORD virtual_key_of(Key key) {
  switch (key) {
    case Key::Control: return win32::kVK_CONTROL;
    case Key::Shift: return win32::kVK_SHIFT;
    // The virtual key of a letter is its uppercase ASCII code, 0x43 for C.
    case Key::C: return 'C';
    case Key::V: return 'V';
    case Key::S: return 'S';
    case Key::Insert: return win32::kVK_INSERT;
    case Key::LAlt: return win32::kVK_LMENU;
    case Key::RAlt: return win32::kVK_RMENU;
    case Key::LShift: return win32::kVK_LSHIFT;
    case Key::RShift: return win32::kVK_RSHIFT;
    case Key::LWin: return win32::kVK_LWIN;
    case Key::RWin: return win32::kVK_RWIN;
    case Key::LControl: return win32::kVK_LCONTROL;
    case Key::RControl: return win32::kVK_RCONTROL;
    case Key::MenuGuard: return kMenuGuardKey;
  }
  return 0;
}

// ---- KeySender ----

KeySender::~KeySender() { release_pressed_keys(); }


util::Result<void> KeySender::keys(std::span<const KeyStep> steps) {
  // With no modifier held, release_held_modifiers passes an empty list, which succeeds without a
  // SendInput call.
  if (steps.empty()) return {};
  std::vector<INPUT> events;
  events.reserve(steps.size());
  for (const auto& step : steps) {
    const WORD vk = virtual_key_of(step.key);
    events.push_back(
        keyboard_event(vk, 0, up_flag(step.direction) | (is_extended_key(vk) ? win32::kKEYEVENTF_EXTENDEDKEY : 0)));
  }
  note_sender_events(events.size());
  const win32::UINT inserted = win32::input().SendInput(events);
  if (inserted < events.size()) note_sender_events_unsent(events.size() - inserted);
  // What got in is pressed, or no longer pressed, for the disposal.
  for (std::size_t i = 0; i < std::min<std::size_t>(inserted, steps.size()); ++i) {
    // SendInput takes events from the front, so the first `inserted` steps are those that
    // happened. For Ctrl down, C down, C up, Ctrl up with 3 inserted, Ctrl stays in pressed_ for
    // the disposal and the failure names "Ctrl key-up".
    const KeyStep& step = steps[i];
    if (step.direction == Direction::Press) {
      pressed_.emplace_back(step.key, virtual_key_of(step.key));
    } else if (auto it = std::ranges::find(pressed_, step.key, &std::pair<Key, WORD>::first); it != pressed_.end()) {
      // One release removes one press. The key-up of a key the user holds finds no entry here and
      // changes nothing.
      pressed_.erase(it);
    }
  }
  if (inserted >= events.size()) return {};
  const KeyStep& first = steps[inserted];
  return util::fail(fmt::format("{} key-{} failed: SendInput sent {} of {} input events: {}", label_of(first.key),
                                first.direction == Direction::Press ? "down" : "up", inserted, events.size(),
                                last_os_error_text()));
}

util::Result<void> KeySender::raw(std::uint16_t scan_code, Direction direction) {
  // The high byte only marks an extended key and the low byte is what is sent: 0xE01D becomes 0x1D
  // with the extended flag.
  const bool extended = (scan_code >> 8) == 0xE0;
  INPUT event = keyboard_event(0, scan_code & 0xFF,
                               win32::kKEYEVENTF_SCANCODE | up_flag(direction) | (extended ? win32::kKEYEVENTF_EXTENDEDKEY : 0));
  // A failed send returns here, before the list of held scan codes is touched.
  RUVA_TRY(send({&event, 1}));
  if (direction == Direction::Press)
    held_scan_codes_.push_back(scan_code);
  else if (auto it = std::find(held_scan_codes_.begin(), held_scan_codes_.end(), scan_code); it != held_scan_codes_.end())
    held_scan_codes_.erase(it);
  return {};
}

util::Result<void> KeySender::text(std::string_view utf8) {
  // The result is dereferenced unchecked, so the bytes must first be made valid UTF-8.
  const std::u16string units = *util::utf8_to_utf16(util::utf8_lossy(utf8));
  if (units.empty()) return {};
  std::vector<INPUT> events;
  events.reserve(units.size() * 2);
  for (char16_t unit : units) {
    // Each UTF-16 unit gives a key-down and a key-up: "hi" makes 4 events, and so does a single
    // character stored as a surrogate pair.
    events.push_back(keyboard_event(0, unit, win32::kKEYEVENTF_UNICODE));
    events.push_back(keyboard_event(0, unit, win32::kKEYEVENTF_UNICODE | win32::kKEYEVENTF_KEYUP));
  }
  return send(events);
}

// Each key-up is sent alone, so one failure does not hold back the others. Both lists end up
// empty, so the destructor has nothing left to send after an explicit call.
void KeySender::release_pressed_keys() {
  for (const auto& [key, vk] : pressed_) {
    INPUT up = keyboard_event(vk, 0, win32::kKEYEVENTF_KEYUP | (is_extended_key(vk) ? win32::kKEYEVENTF_EXTENDEDKEY : 0));
    (void)send({&up, 1});
  }
  pressed_.clear();
  if (held_scan_codes_.empty()) return;
  // Scan codes mean keys of the layout the target types with.
  const win32::DWORD target_thread =
      win32::window_manager().GetWindowThreadProcessId(win32::window_manager().GetForegroundWindow(), nullptr);
  const win32::HKL layout = win32::input().GetKeyboardLayout(target_thread);
  for (std::uint16_t scan_code : held_scan_codes_) {
    const auto vk = static_cast<WORD>(win32::input().MapVirtualKeyExW(scan_code, win32::kMAPVK_VSC_TO_VK_EX, layout));
    const bool extended = is_extended_key(vk) || (scan_code >> 8) == 0xE0;
    INPUT up = keyboard_event(0, scan_code & 0xFF,
                              win32::kKEYEVENTF_SCANCODE | win32::kKEYEVENTF_KEYUP | (extended ? win32::kKEYEVENTF_EXTENDEDKEY : 0));
    (void)send({&up, 1});
  }
  held_scan_codes_.clear();
}

// ---- chords ----

void wait_for_modifiers_let_go() {
  const auto start = util::clock().now();
  auto holds_any = [] { return std::ranges::any_of(kUserModifiers, user_holds); };
  while (holds_any()) {
    const auto waited = util::clock().now() - start;
    // Giving up is no failure: the chords lift whatever Alt, Shift or Windows key is still down.
    if (waited >= kModifierLetGoWait) break;
    // The last sleep is cut to the time left: after 995 ms it lasts 5 ms, not 10.
    util::clock().sleep_for(std::min<util::Clock::Duration>(kLetGoPoll, kModifierLetGoWait - waited));
  }
}

util::Result<void> release_held_modifiers(KeySender& sender) { return sender.keys(lifting_steps(kHeldModifiers)); }

// The keys are already noted as lifted when this returns, so the caller has to send the steps.
std::vector<KeyStep> lifting_held_alt_and_control() { return lifting_steps(kHeldAltAndControls); }

util::Result<void> send_copy_chord(KeySender& sender) {
  // Declared first, so it lives from the reading of the held keys until the batch has been sent.
  ChordInFlight flight;
  const bool control = user_holds(win32::kVK_CONTROL);  // the user's Ctrl makes the chord
  const auto held = held_of(kHeldModifiers);
  std::vector<KeyStep> steps;
  guard_steps(held, steps);
  // With LShift held the batch is Ctrl down, LShift up, C down, C up, Ctrl up. If the user holds
  // Ctrl as well, both Ctrl steps drop out and their own Ctrl stays down.
  if (!control) steps.push_back({Key::Control, Direction::Press});
  lift_steps(held, steps);
  steps.push_back({Key::C, Direction::Press});
  steps.push_back({Key::C, Direction::Release});
  if (!control) steps.push_back({Key::Control, Direction::Release});
  return sender.keys(steps);
}

util::Result<void> send_control_paste(KeySender& sender, bool shift) {
  ChordInFlight flight;
  const auto held = held_of(kHeldModifiers);
  std::vector<KeyStep> steps;
  guard_steps(held, steps);
  // Control goes down before the user's Shift or Windows key is lifted, so V never meets it alone.
  steps.push_back({Key::Control, Direction::Press});
  // For plain Ctrl+V with LAlt held, the batch is guard tap, Ctrl down, LAlt up, V down, V up,
  // Ctrl up.
  lift_steps(held, steps);
  // Pressed only after the user's Shift is lifted, as that key-up could otherwise end this Shift
  // too.
  if (shift) steps.push_back({Key::Shift, Direction::Press});
  steps.push_back({Key::V, Direction::Press});
  steps.push_back({Key::V, Direction::Release});
  if (shift) steps.push_back({Key::Shift, Direction::Release});
  steps.push_back({Key::Control, Direction::Release});
  return sender.keys(steps);
}

util::Result<void> send_shift_insert(KeySender& sender) {
  ChordInFlight flight;
  const auto held_controls = held_of(kHeldControls);
  const auto held = held_of(kHeldModifiers);
  std::vector<KeyStep> steps;
  guard_steps(held, steps);
  // This Ctrl only covers the lifting of the user's keys and must be up again before Insert.
  steps.push_back({Key::Control, Direction::Press});
  lift_steps(held, steps);
  steps.push_back({Key::Control, Direction::Release});
  // A Ctrl the user holds would turn Shift+Insert into Ctrl+Shift+Insert. Our Ctrl is the left
  // one, so its key-up has ended the user's left Ctrl already.
  for (const auto* key : held_controls) {
    // The left Ctrl is noted although no step of its own follows. With both held, LCtrl is only
    // noted, while RCtrl is noted and released.
    note_lifted_key(key->vk);
    if (key->key != Key::LControl) steps.push_back({key->key, Direction::Release});
  }
  steps.push_back({Key::Shift, Direction::Press});
  steps.push_back({Key::Insert, Direction::Press});
  steps.push_back({Key::Insert, Direction::Release});
  steps.push_back({Key::Shift, Direction::Release});
  return sender.keys(steps);
}

util::Result<void> send_typed_text(std::string_view text) {
  ChordInFlight flight;
  KeySender sender;
  // Unlike the chords, this lifts none of the user's modifiers. A text that is empty once its NUL
  // characters are dropped succeeds without sending an event.
  auto typed = sender.text(without_nul_characters(text));
  sender.release_pressed_keys();
  if (!typed) return util::fail("SendInput failed: " + typed.error());
  return {};
}

void release_pressed_keys(KeySender& sender) { sender.release_pressed_keys(); }

}  // namespace ruva::input
