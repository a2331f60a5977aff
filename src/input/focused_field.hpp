#pragma once
// The focused text field of the insertion target, seen through UI Automation: whether it is a
// plain, writable, visible field with one selection, and the text around that selection. Runs
// only on the insertion-context worker thread, which owns the automation object.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "input/context_windows.hpp"
#include "util/clock.hpp"
#include "win32/uia.hpp"

namespace ruva::input {

// A reason code: why a field is refused or a read failed.
using ContextReason = std::string_view;

// Terminal and code-editor executables, by lower-cased stem: their fields are structured editors.
inline constexpr std::array<std::string_view, 10> kStructuredEditors = {
    "cmd", "code", "pwsh", "mintty", "conhost", "alacritty", "powershell", "wezterm-gui", "code - insiders",
    "windowsterminal"};

// Characters read on each side of the selection, and the most UTF-16 units one read may give.
inline constexpr int kContextWindowUnits = 256;
inline constexpr int kMaxRangeUnits = 512;
inline constexpr std::size_t kMaxRuntimeIdLength = 64;
inline constexpr int kMaxAncestors = 128;

struct ContextSnapshot {
  std::vector<std::int32_t> runtime_id;
  ContextWindows windows;
  util::Clock::Instant captured_at;
  win32::ComRef<win32::IUIAutomationElement> element;
  win32::ComRef<win32::IUIAutomationTextPattern> text_pattern;
  win32::ComRef<win32::IUIAutomationTextRange> selection_range;
  win32::HWND target = 0;
};

// Tests a call's result; a failed call's error information is fetched and released.
bool uia_ok(win32::HRESULT hr);
// A BOOL property of the element (`&Uia::IUIAutomationElement_get_CurrentIsPassword`, ...);
// nothing when the read fails.
std::optional<bool> read_element_flag(win32::HRESULT (win32::Uia::*getter)(win32::IUIAutomationElement, win32::BOOL*),
                                      win32::IUIAutomationElement element);

// The executable stem as the structured-editor list compares it: ASCII lower case, every
// trailing ".exe" removed.
std::string prepared_process_name(std::string_view stem);

std::expected<ContextSnapshot, ContextReason> analyse_focused_field(win32::IUIAutomation automation,
                                                                    win32::HWND target);
// The field's only selection range; nothing for none, several, or read-only text.
std::optional<win32::ComRef<win32::IUIAutomationTextRange>> get_single_selection(
    win32::IUIAutomationTextPattern text_pattern);
std::expected<ContextWindows, ContextReason> read_context_windows(win32::IUIAutomationTextPattern text_pattern,
                                                                  win32::IUIAutomationTextRange selection);
std::expected<std::string, ContextReason> read_range_text(win32::IUIAutomationTextRange range);

}  // namespace ruva::input
