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

struct SidedModifier {
  const char* name;
  Key key;
  WORD vk;
};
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

bool user_holds(WORD vk) {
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
  const win32::UINT sent = win32::input().SendInput(events);
  if (sent == events.size()) return {};
  return util::fail(fmt::format("SendInput sent {} of {} input events: {}", sent, events.size(), last_os_error_text()));
}

win32::DWORD up_flag(Direction direction) { return direction == Direction::Release ? win32::kKEYEVENTF_KEYUP : 0; }

// Keeps the first failure of a chord's steps.
void keep_first(std::optional<std::string>& first, const util::Result<void>& step) {
  if (!step && !first) first = step.error();
}

util::Result<void> result_of(const std::optional<std::string>& failure) {
  if (failure) return util::fail(*failure);
  return {};
}

// Checks every key first, then sends the key-ups in the same order; collects each failure.
void release_held(KeySender& sender, std::span<const SidedModifier> keys, std::vector<std::string>& failures) {
  std::vector<const SidedModifier*> held;
  for (const auto& key : keys)
    if (user_holds(key.vk)) held.push_back(&key);
  // A chord's own Ctrl, pressed after the user's Alt, does not end that Alt's tap: its lifting would
  // open the target's menu, which then takes the chord's keys. A tapped unassigned key does.
  const bool alt_or_win = std::ranges::any_of(held, [](const SidedModifier* key) {
    return key->key == Key::LAlt || key->key == Key::RAlt || key->key == Key::LWin || key->key == Key::RWin;
  });
  if (alt_or_win) {
    if (auto guard = tap_key(sender, Key::MenuGuard); !guard) {
      failures.push_back("menu guard failed: " + guard.error());
      return;  // the chord fails either way; without the guard a lifted key would open the menu
    }
  }
  for (const auto* key : held) {
    note_lifted_key(key->vk);
    if (auto up = sender.key(key->key, Direction::Release); !up)
      failures.push_back(std::string(key->name) + " key-up failed: " + up.error());
  }
}

std::string joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const auto& part : parts) text += (text.empty() ? "" : "; ") + part;
  return text;
}

// The same, answering every failure joined with "; ".
util::Result<void> release_all_held(KeySender& sender, std::span<const SidedModifier> keys) {
  std::vector<std::string> failures;
  release_held(sender, keys, failures);
  if (!failures.empty()) return util::fail(joined(failures));
  return {};
}

}  // namespace

win32::WORD virtual_key_of(Key key) {
  switch (key) {
    case Key::Control: return win32::kVK_CONTROL;
    case Key::Shift: return win32::kVK_SHIFT;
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

util::Result<void> KeySender::key(Key key, Direction direction) {
  const WORD vk = virtual_key_of(key);
  INPUT event = keyboard_event(vk, 0, up_flag(direction) | (is_extended_key(vk) ? win32::kKEYEVENTF_EXTENDEDKEY : 0));
  RUVA_TRY(send({&event, 1}));
  if (direction == Direction::Press) {
    pressed_.emplace_back(key, vk);
  } else if (auto it = std::find_if(pressed_.begin(), pressed_.end(), [&](const auto& p) { return p.first == key; });
             it != pressed_.end()) {
    pressed_.erase(it);
  }
  return {};
}

util::Result<void> KeySender::raw(std::uint16_t scan_code, Direction direction) {
  const bool extended = (scan_code >> 8) == 0xE0;
  INPUT event = keyboard_event(0, scan_code & 0xFF,
                               win32::kKEYEVENTF_SCANCODE | up_flag(direction) | (extended ? win32::kKEYEVENTF_EXTENDEDKEY : 0));
  RUVA_TRY(send({&event, 1}));
  if (direction == Direction::Press)
    held_scan_codes_.push_back(scan_code);
  else if (auto it = std::find(held_scan_codes_.begin(), held_scan_codes_.end(), scan_code); it != held_scan_codes_.end())
    held_scan_codes_.erase(it);
  return {};
}

util::Result<void> KeySender::text(std::string_view utf8) {
  const std::u16string units = *util::utf8_to_utf16(util::utf8_lossy(utf8));
  if (units.empty()) return {};
  std::vector<INPUT> events;
  events.reserve(units.size() * 2);
  for (char16_t unit : units) {
    events.push_back(keyboard_event(0, unit, win32::kKEYEVENTF_UNICODE));
    events.push_back(keyboard_event(0, unit, win32::kKEYEVENTF_UNICODE | win32::kKEYEVENTF_KEYUP));
  }
  return send(events);
}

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
    if (waited >= kModifierLetGoWait) break;
    util::clock().sleep_for(std::min<util::Clock::Duration>(kLetGoPoll, kModifierLetGoWait - waited));
  }
}

util::Result<void> release_held_modifiers(KeySender& sender) { return release_all_held(sender, kHeldModifiers); }

util::Result<void> release_held_alt_and_control(KeySender& sender) {
  return release_all_held(sender, kHeldAltAndControls);
}

util::Result<void> tap_key(KeySender& sender, Key key) {
  RUVA_TRY(sender.key(key, Direction::Press));
  return sender.key(key, Direction::Release);
}

util::Result<void> send_copy_chord(KeySender& sender) {
  auto c_step = [&]() -> util::Result<void> {
    RUVA_TRY(release_held_modifiers(sender));
    if (auto down = sender.key(Key::C, Direction::Press); !down) return util::fail("C key-down failed: " + down.error());
    if (auto up = sender.key(Key::C, Direction::Release); !up) return util::fail("C key-up failed: " + up.error());
    return {};
  };
  if (user_holds(win32::kVK_CONTROL)) return c_step();  // the user's Ctrl makes the chord

  if (auto down = sender.key(Key::Control, Direction::Press); !down)
    return util::fail("Ctrl key-down failed: " + down.error());
  auto c = c_step();
  auto up = sender.key(Key::Control, Direction::Release);
  if (!up) {
    std::string control = "Ctrl key-up failed: " + up.error();
    return util::fail(c ? control : c.error() + "; " + control);
  }
  return c;
}

util::Result<void> send_control_paste(KeySender& sender, bool shift) {
  // Control goes down first, so the user's Shift or Windows key never meets V alone; lifting their
  // Alt or Windows key is guarded against a lone tap where it happens.
  RUVA_TRY(sender.key(Key::Control, Direction::Press));
  std::optional<std::string> first;
  keep_first(first, release_held_modifiers(sender));
  bool shift_down = false;
  if (!first && shift) {
    auto down = sender.key(Key::Shift, Direction::Press);
    keep_first(first, down);
    shift_down = down.has_value();
  }
  if (!first) {
    keep_first(first, tap_key(sender, Key::V));
    if (shift_down) keep_first(first, sender.key(Key::Shift, Direction::Release));
  }
  keep_first(first, sender.key(Key::Control, Direction::Release));
  return result_of(first);
}

util::Result<void> send_shift_insert(KeySender& sender) {
  // Read before our own Ctrl goes down: the state read after it may still show our key, since
  // the system takes sent input later than SendInput answers.
  std::vector<const SidedModifier*> held_controls;
  for (const auto& key : kHeldControls)
    if (user_holds(key.vk)) held_controls.push_back(&key);
  RUVA_TRY(sender.key(Key::Control, Direction::Press));
  auto modifiers = release_held_modifiers(sender);
  std::vector<std::string> failures;
  if (auto up = sender.key(Key::Control, Direction::Release); !up)
    failures.push_back("Ctrl key-up failed: " + up.error());
  // A Ctrl the user holds would turn Shift+Insert into Ctrl+Shift+Insert. Our Ctrl is the left
  // one, so its key-up has ended the user's left Ctrl already.
  for (const auto* key : held_controls) {
    note_lifted_key(key->vk);
    if (key->key == Key::LControl) continue;
    if (auto up = sender.key(key->key, Direction::Release); !up)
      failures.push_back(std::string(key->name) + " key-up failed: " + up.error());
  }
  if (!modifiers) return modifiers;
  if (!failures.empty()) return util::fail(joined(failures));

  RUVA_TRY(sender.key(Key::Shift, Direction::Press));
  auto insert = tap_key(sender, Key::Insert);
  auto shift_up = sender.key(Key::Shift, Direction::Release);
  if (!insert) return insert;
  return shift_up;
}

util::Result<void> send_typed_text(std::string_view text) {
  KeySender sender;
  auto typed = sender.text(without_nul_characters(text));
  sender.release_pressed_keys();
  if (!typed) return util::fail("SendInput failed: " + typed.error());
  return {};
}

void release_pressed_keys(KeySender& sender) { sender.release_pressed_keys(); }

}  // namespace ruva::input
