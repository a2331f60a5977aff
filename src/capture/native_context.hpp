#pragma once
// The context of a window's capture target: the external application the window was opened
// for. The probe brings that application back to the foreground when needed, refuses one that
// runs elevated, and reads its selected text and/or selected files; files reach the page only
// through a one-time read ticket. It blocks as long as the selection probe or the shell query
// takes: worker threads only.
#include <string>
#include <variant>
#include <vector>

#include "core/app_state.hpp"
#include "input/selection.hpp"
#include "util/result.hpp"

namespace ruva::fw {
class App;
}

namespace ruva::capture {

struct NativeContext {
  // The selected text as the selection probe delivered it; never empty or blank.
  struct Text {
    std::string text;
    bool operator==(const Text&) const = default;
  };
  // 1 to 10 selected files, released to the page under `ticket` (32 lowercase hex characters).
  struct Files {
    std::vector<std::string> paths;
    std::string ticket;
    bool operator==(const Files&) const = default;
  };
  // The target runs elevated and this program does not, so it cannot be read.
  struct TargetBlocked {
    bool operator==(const TargetBlocked&) const = default;
  };
  // Nothing selected, nothing usable, or reading switched off or impossible.
  struct Nothing {
    bool operator==(const Nothing&) const = default;
  };
  std::variant<Nothing, Text, Files, TargetBlocked> value;
  bool operator==(const NativeContext&) const = default;
};

// Reads the context of the capture target remembered for `label`. With `capture_mode` (right
// after a capture shortcut) a target that cannot be activated gives Nothing and a warn record;
// without it (on demand) the activation's error text is the probe's error. A pill running a
// text action reads only while its target is still the foreground window, and activates nothing.
util::Result<NativeContext> probe_native_context(const fw::App& app, const core::Label& label, bool use_selected_text,
                                                 bool use_explorer_files, bool file_selection_clipboard,
                                                 bool capture_mode);

// The shell selection when the foreground window is one the shell selection reads, else the
// clipboard's selection probe: Files from the shell, Nothing for a shell window without a usable
// answer, the probe's result unchanged otherwise.
util::Result<input::SelectionProbeResult> read_selected_files_or_text(bool file_selection_clipboard);

}  // namespace ruva::capture
