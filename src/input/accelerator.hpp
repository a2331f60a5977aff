#pragma once
// Accelerator texts as the keyboard hook needs them: a Windows virtual key and the exact set of
// modifiers that must be held. The key-name table also names keys the other way round, so a
// shortcut recorded from the keyboard always parses back to the same key.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace ruva::input {

// Ctrl is 1 and Alt is 2 (the other way round from RegisterHotKey's MOD_ values).
using KeyModifiers = std::uint8_t;
inline constexpr KeyModifiers kModifierCtrl = 1;
inline constexpr KeyModifiers kModifierAlt = 2;
inline constexpr KeyModifiers kModifierShift = 4;
inline constexpr KeyModifiers kModifierWin = 8;

// One entry of the hook's table; the id is the one the shortcut facility gives the same text.
struct WindowsKeyShortcut {
  std::uint16_t virtual_key = 0;
  KeyModifiers modifiers = 0;
  std::uint32_t shortcut_id = 0;
  bool operator==(const WindowsKeyShortcut&) const = default;
};

struct WindowsAccelerator {
  std::uint16_t virtual_key = 0;
  KeyModifiers modifiers = 0;
  bool operator==(const WindowsAccelerator&) const = default;
};

// The key and modifiers of `text`, or nothing when the text is not accepted.
std::optional<WindowsAccelerator> parse_windows_accelerator(std::string_view text);
// Accepted, and Win is among its modifiers: the hook serves it, never the shortcut facility.
bool is_windows_key_accelerator(std::string_view text);

struct KeyName {
  std::string_view name;
  std::uint16_t virtual_key;
};
// The 41 named keys, in their fixed order.
std::span<const KeyName> key_name_table();
// The first name the table gives `virtual_key` (0x0D is "Enter"), or nothing.
std::optional<std::string_view> key_name_of(std::uint16_t virtual_key);

}  // namespace ruva::input
