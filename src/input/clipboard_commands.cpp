#include "input/clipboard_commands.hpp"

#include "input/clipboard_text.hpp"
#include "util/json.hpp"

namespace ruva::input {

void register_clipboard_commands(core::CommandTable& table) {
  // The pages write the clipboard themselves: the capability report never names the native side
  // as the writer here, so a call that gets past the gate is refused.
  table.define("copy_text_native", [](core::CommandCall&) -> util::Result<core::CommandOutput> {
    return util::fail(kNativeClipboardNotEnabled);
  });
  table.define("read_clipboard_text", [](core::CommandCall&) -> util::Result<core::CommandOutput> {
    auto text = read_clipboard_text_normalized();
    return text ? util::Json(std::move(*text)) : util::Json(nullptr);
  });
}

}  // namespace ruva::input
