#pragma once
// The setup hook: brings the back-end up in its fixed order once the event loop is ready and
// before any window shows. Each step has its policy: setup fails with a text (the framework stops
// the program), a thread that cannot start stops the program, one warn record, or silence.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fw/core/app.hpp"
#include "util/result.hpp"

namespace ruva::app {

inline constexpr const char* kCaptureShortcut = "Alt+1";
inline constexpr const char* kResumeShortcut = "Alt+Shift+1";
inline constexpr const char* kBlankChatShortcut = "Alt+2";

enum class StepOutcome {
  Done,
  Skipped,  // nothing to do, or its slot is not filled in this build
  Warned,   // failed; one warn record was written
  Failed,   // setup fails with the step's text
};

struct SetupStep {
  std::string name;
  StepOutcome outcome;
  bool operator==(const SetupStep&) const = default;
};
using SetupLog = std::vector<SetupStep>;

// The default shortcuts that did not register: each failure text, nothing when it registered.
struct ShortcutRegistration {
  std::optional<std::string> capture;
  std::optional<std::string> resume;
  std::optional<std::string> blank;
};

// Steps whose operations belong to subsystems not in this build yet; an empty slot is skipped.
struct SetupSlots {
  // Foreground state, the current foreground window remembered, the tracker started once;
  // the tracker's start failure text.
  std::function<util::Result<void>(fw::App&)> start_foreground_tracking;
  // Stores the application in the keyboard-hook state and starts the hook thread; the system's
  // text when the thread cannot start.
  std::function<util::Result<void>(fw::App&)> start_keyboard_hook;
  // `register_shortcuts` with the capture, resume and blank-chat accelerators.
  std::function<util::Result<ShortcutRegistration>(fw::App&, std::string_view capture, std::string_view resume,
                                                   std::string_view blank)>
      register_shortcuts;
};

// The slots as this build fills them.
SetupSlots program_setup_slots();

struct SetupOptions {
  SetupSlots slots = program_setup_slots();
  // The service address the check reads: the build's constant (tests hand in others).
  std::function<std::string()> service_base_url;
  // Receives each step's name and outcome, in order (for tests).
  SetupLog* log = nullptr;
  // Runs when the detached autostart default thread has finished (for tests).
  std::function<void()> autostart_done;
};

util::Result<void> setup_app(fw::App& app, const SetupOptions& options = {});

// Copies the earlier product's "settings.json" into this program's roaming folder (both found
// through "APPDATA") when only the earlier one exists; never overwrites; failures are dropped.
void copy_legacy_settings(std::string_view identifier, std::string_view legacy_identifier);

}  // namespace ruva::app
