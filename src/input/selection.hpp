#pragma once
// The selection probe: finds out what the user selected in the foreground application by
// copying it. It saves the user's clipboard, sends the copy chord, waits for the clipboard to
// change, reads the new file list or text, decides whether it is a fresh copy of the selection,
// and puts the user's clipboard back. It blocks for up to about half a second: worker threads only.
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/result.hpp"
#include "win32/types.hpp"

namespace ruva::input {

struct SelectionProbeResult {
  struct Text {
    std::string text;  // normalised; never empty or blank
    bool operator==(const Text&) const = default;
  };
  struct Files {
    std::vector<std::string> paths;  // 1 to 10, in the clipboard's order
    bool operator==(const Files&) const = default;
  };
  struct Nothing {
    bool operator==(const Nothing&) const = default;
  };
  std::variant<Nothing, Text, Files> value;
  bool operator==(const SelectionProbeResult&) const = default;
};

// The caller holds the clipboard operation lock for the whole call. `expected_process_id` is the
// process that should own the copied content, and the one tested for elevation; with
// `allow_same_content`, content equal to what the clipboard held before is accepted.
util::Result<SelectionProbeResult> probe_selection(bool allow_same_content,
                                                   std::optional<win32::DWORD> expected_process_id);
// Takes the clipboard operation lock, once the user let go of their modifiers
// (clipboard_operation_lock_for_keys), and probes the foreground window's process.
util::Result<SelectionProbeResult> probe_foreground_selection();
// The process of the foreground window, when there is one.
std::optional<win32::DWORD> foreground_process_id();
// Without NUL, CR and LF at both ends; nothing when the rest is empty or Unicode white space.
std::optional<std::string> normalize_probe_text(std::string_view text);

}  // namespace ruva::input
