#pragma once
// The pages' clipboard commands that the dispatcher carries itself: `copy_text_native` and
// `read_clipboard_text`.
#include "core/command_table.hpp"

namespace ruva::input {

inline constexpr const char* kNativeClipboardNotEnabled = "Native clipboard routing is not enabled on this platform.";

void register_clipboard_commands(core::CommandTable& table);

}  // namespace ruva::input
