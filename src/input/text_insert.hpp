#pragma once
// Writes a text into the application the user was working in: checks the target, puts the text
// on the clipboard and pastes it (or types it), then gives the user's clipboard back. When it
// cannot insert safely it leaves the text on the clipboard, or fails without touching anything.
#include <cstddef>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "input/context_windows.hpp"
#include "input/insertion_outcome.hpp"
#include "input/target_checks.hpp"
#include "win32/types.hpp"

namespace ruva::input {

inline constexpr std::size_t kMaxInsertBytes = 10'485'760;

enum class InsertionFailureKind : std::uint8_t {
  NoTarget = 0,
  NoEditableField = 1,
  TargetBlocked = 2,
  Uncertain = 3,
  MethodUnavailable = 4,
  ClipboardOnly = 5,
  ClipboardRestoreFailed = 6,
  OperationFailed = 7,
  ContentChanged = 8,
  FrozenInvalid = 9,
  ForegroundDiffers = 10,
  ForegroundIsOwnWindow = 11,
  NoForeground = 12,
};

struct InsertionResult {
  std::optional<std::string> target_app;
  std::optional<std::string> message;
  InsertionStatus status = InsertionStatus::Failed;
  InsertionFailureKind kind = InsertionFailureKind::OperationFailed;
};

struct InsertionRequest {
  bool has_target = false;
  win32::HWND target = 0;
  std::string text;
  std::optional<std::string> html;
  bool ai_generated = false;
  std::optional<std::string> original_selection;
  ContextLanguage language = kAdaptationOff;
  InsertMethod method = InsertMethod::Auto;
};

std::string_view insertion_status_name(InsertionStatus status);
std::string_view failure_kind_name(InsertionFailureKind kind);
std::string_view insert_method_name(InsertMethod method);
std::string_view paste_chord_name(PasteChord chord);

// Runs on a blocking-pool thread; never fails otherwise than through the result. The text's NUL
// characters are dropped first (without_nul_characters); one of NULs alone is refused as empty.
InsertionResult insert_text(InsertionRequest request);

// Puts the text (and HTML) on the clipboard and ends there; the user's clipboard is not given
// back on success.
InsertionResult copy_text_to_clipboard_only(InsertionFailureKind kind, std::string message,
                                            const TargetIdentity* identity, std::string_view text,
                                            const std::optional<std::string>& html, bool ai_generated);

// How long to wait after typing `text`: min(2 per Unicode scalar + 40, 250) ms.
std::chrono::milliseconds typed_input_wait(std::string_view text);

}  // namespace ruva::input
