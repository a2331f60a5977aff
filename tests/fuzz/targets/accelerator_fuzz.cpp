// Accelerator texts from the settings: the keyboard hook's reading (parse_windows_accelerator)
// and the shortcut facility's (parse_shortcut). What the hook reads, written back with the
// table's key names, reads to the same key and modifiers; and where both readers take a text,
// they agree on what it means. A main shortcut's validation (main_accelerator_error) passes
// only what the facility reads.
#include <string>

#include "fuzz_target.hpp"
#include "input/accelerator.hpp"
#include "input/hotkey.hpp"
#include "input/shortcut_facility.hpp"

using namespace ruva;
using namespace ruva::input;

namespace {

std::string key_text(std::uint16_t vk) {
  if ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9')) return std::string(1, static_cast<char>(vk));
  if (vk >= 112 && vk <= 135) return "F" + std::to_string(vk - 111);
  if (vk >= 0x60 && vk <= 0x69) return "Numpad" + std::to_string(vk - 0x60);
  auto name = key_name_of(vk);
  FUZZ_CHECK(name.has_value());
  return std::string(*name);
}

std::string accelerator_text(const WindowsAccelerator& a) {
  std::string text;
  if (a.modifiers & kModifierCtrl) text += "Ctrl+";
  if (a.modifiers & kModifierAlt) text += "Alt+";
  if (a.modifiers & kModifierShift) text += "Shift+";
  if (a.modifiers & kModifierWin) text += "Win+";
  return text + key_text(a.virtual_key);
}

}  // namespace

FUZZ_TARGET {
  auto text = fuzz::text(data, size);
  auto hook = parse_windows_accelerator(text);
  FUZZ_CHECK(is_windows_key_accelerator(text) == (hook && (hook->modifiers & kModifierWin)));
  auto facility = parse_shortcut(text);
  if (facility) {
    FUZZ_CHECK(facility->id == shortcut_id(facility->modifiers, facility->key));
    FUZZ_CHECK(facility->modifiers <= 15);
  }
  // Registration takes the facility's reading of every text its validation let through.
  if (!main_accelerator_error(text)) FUZZ_CHECK(facility.has_value());
  if (!hook) return 0;
  FUZZ_CHECK(hook->modifiers <= 15 && hook->virtual_key != 0);
  if (facility) FUZZ_CHECK(facility->key == hook->virtual_key && facility->modifiers == hook->modifiers);

  auto written = accelerator_text(*hook);
  auto again = parse_windows_accelerator(written);
  FUZZ_CHECK(again && *again == *hook);
  // The written text is one the facility takes too, unless it needs the Win key (the hook's own).
  if (!(hook->modifiers & kModifierWin)) {
    auto facility_again = parse_shortcut(written);
    FUZZ_CHECK(facility_again && facility_again->key == hook->virtual_key &&
               facility_again->modifiers == hook->modifiers);
  }
  return 0;
}
