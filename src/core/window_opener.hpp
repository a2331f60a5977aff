#pragma once
// The application's window opener, reached from below app/: app/ registers its operations here
// at assembly, so shortcut actions and reminders open windows without including app/.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/window_mode.hpp"
#include "fw/core/app.hpp"
#include "util/result.hpp"

namespace ruva::core {

// Managed state, registered once by app/ at assembly.
struct WindowOpener {
  // The new window's label, or why it could not be opened.
  std::function<util::Result<std::string>(fw::App&, WindowMode, std::optional<std::string> text,
                                          std::optional<std::uint64_t> hotkey_event,
                                          std::optional<std::uint8_t> text_action)>
      open_window_for_mode;
  // Opens the hidden capture window for a fresh hotkey event.
  std::function<util::Result<std::string>(fw::App&)> start_capture_flow;
  // Shows the last chat window again, or opens a new one.
  std::function<void(fw::App&)> resume_chat_window;
};

inline constexpr const char* kWindowOpenerMissing = "Window opener is not registered.";

util::Result<std::shared_ptr<WindowOpener>> window_opener(const fw::App& app);

}  // namespace ruva::core
