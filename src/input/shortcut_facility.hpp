#pragma once
// The global-shortcut facility: accelerator texts parsed into key combinations, registered with
// the system as hot keys of one facility thread (the event loop pumps no Win32 messages), and
// each firing handed to its handler: pressed on the event-loop thread when the system reports the
// hot key, released from a short-lived thread once the key is no longer held (polled every 50 ms).
// Handlers run under the registry lock: they never register or unregister and never wait for the
// event loop.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "fw/core/app.hpp"
#include "input/accelerator.hpp"
#include "util/result.hpp"

namespace ruva::input {

struct FacilityShortcut {
  KeyModifiers modifiers = 0;
  std::uint16_t key = 0;  // the Windows virtual key
  std::uint32_t id = 0;
  bool operator==(const FacilityShortcut&) const = default;
};

enum class ShortcutState { Pressed, Released };

struct ShortcutEvent {
  std::uint32_t id = 0;
  ShortcutState state = ShortcutState::Pressed;
};

using ShortcutHandler = std::function<void(fw::App&, const FacilityShortcut&, const ShortcutEvent&)>;

// The one id of a combination, whatever the text that named it; never negative as a 32-bit signed
// number (the tray's debounce uses -1).
std::uint32_t shortcut_id(KeyModifiers modifiers, std::uint16_t key);

// The facility's accelerator grammar; the error names the offending part.
util::Result<FacilityShortcut> parse_shortcut(std::string_view text);

class ShortcutFacility;

// The application's facility, made on first use.
ShortcutFacility& shortcut_facility(fw::App& app);

class ShortcutFacility {
 public:
  explicit ShortcutFacility(fw::App& app);
  ~ShortcutFacility();
  ShortcutFacility(const ShortcutFacility&) = delete;
  ShortcutFacility& operator=(const ShortcutFacility&) = delete;

  // Waits while the facility thread registers the combination under the lowest hot-key id (1 to
  // 0xBFFF) that no live registration holds; the system's refusal as text.
  util::Result<void> register_shortcut(const FacilityShortcut& shortcut, ShortcutHandler handler);
  util::Result<void> unregister(const FacilityShortcut& shortcut);
  // Every registration made through the facility.
  util::Result<void> unregister_all();
  bool is_registered(std::uint32_t id) const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace ruva::input
