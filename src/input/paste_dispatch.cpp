#include "input/paste_dispatch.hpp"

#include "input/clipboard.hpp"
#include "input/foreground.hpp"
#include "input/insertion_context.hpp"
#include "input/key_sender.hpp"
#include "win32/window_manager.hpp"

namespace ruva::input {

util::Result<std::string> insert_with_context(const std::optional<std::string>& original_selection,
                                              ContextLanguage language, win32::HWND target, std::string text,
                                              PastePlan& plan) {
  text = prepare_insertion_text(std::move(text), language, target);
  if (original_selection) {
    auto reread = read_target_selection(target);
    if (!reread) return util::fail(reread.error());
    if (!*reread || **reread != *original_selection) {
      return util::fail("The original selection changed during context preparation.");
    }
  }
  if (auto sent = dispatch_paste(plan, text); !sent) return util::fail(sent.error());
  return text;
}

util::Result<void> dispatch_paste(PastePlan& plan, std::string_view text) {
  if (auto checked = check_before_dispatch(plan.identity, plan.target, plan.allow_own_window); !checked) {
    return checked;
  }
  if (plan.chord) {
    std::optional<std::string_view> html;
    if (plan.html) html = *plan.html;
    auto written = write_clipboard_text_html(text, html, html && plan.ai_generated);
    if (!written) {
      // A write that failed after emptying the clipboard still hands back the number it left,
      // so the caller can put the user's clipboard back.
      plan.sequence->store(written.error().sequence.value_or(0));
      return util::fail(written.error().message);
    }
    plan.sequence->store(written->value_or(0));
  }
  if (auto checked = check_before_dispatch(plan.identity, plan.target, plan.allow_own_window); !checked) {
    return checked;
  }
  if (auto cell = plan.foreground_class->lock()) {
    const win32::HWND front = win32::window_manager().GetForegroundWindow();
    **cell = window_class_name(front);
  }
  if (!plan.chord) return send_typed_text(text);
  KeySender sender;
  util::Result<void> sent;
  switch (*plan.chord) {
    case PasteChord::CtrlV: sent = send_control_paste(sender, false); break;
    case PasteChord::CtrlShiftV: sent = send_control_paste(sender, true); break;
    case PasteChord::ShiftInsert: sent = send_shift_insert(sender); break;
  }
  release_pressed_keys(sender);
  return sent;
}

}  // namespace ruva::input
