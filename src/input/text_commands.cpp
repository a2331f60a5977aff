#include "input/text_commands.hpp"

#include <algorithm>
#include <array>

#include "core/app_state.hpp"
#include "core/text_actions.hpp"
#include "fw/core/app.hpp"
#include "input/foreground.hpp"
#include "input/target_checks.hpp"
#include "util/json.hpp"
#include "win32/clipboard.hpp"

namespace ruva::input {

ContextLanguage read_context_language_settings(const util::Json& settings) {
  const auto adapt = util::Json::json_pointer("/advanced/adaptToContext");
  if (!settings.contains(adapt) || !settings.at(adapt).is_boolean() || !settings.at(adapt).get<bool>()) {
    return kAdaptationOff;
  }
  const auto language = util::Json::json_pointer("/general/language");
  if (!settings.contains(language) || !settings.at(language).is_string()) return kUnknownLanguage;
  std::string text = settings.at(language).get<std::string>();
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && blank(text.back())) text.pop_back();
  text.erase(text.begin(), std::find_if_not(text.begin(), text.end(), blank));
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  text = text.substr(0, text.find_first_of("-_"));
  static constexpr std::array<std::string_view, 9> kLanguages = {"de", "en", "fr", "es", "it",
                                                                 "pt", "nl", "ru", "tr"};
  for (std::size_t i = 0; i < kLanguages.size(); ++i) {
    if (text == kLanguages[i]) return static_cast<ContextLanguage>(i);
  }
  return kUnknownLanguage;
}

util::Result<InsertMethod> parse_insert_method(std::string_view text) {
  if (text == "clipboard_paste") return InsertMethod::Auto;
  for (auto method : {InsertMethod::Auto, InsertMethod::PasteCtrlV, InsertMethod::PasteCtrlShiftV,
                      InsertMethod::PasteShiftInsert, InsertMethod::SendInput, InsertMethod::ClipboardOnly,
                      InsertMethod::Accessibility}) {
    if (insert_method_name(method) == text) return method;
  }
  return util::fail("unknown variant `" + std::string(text) + "`");
}

std::string_view apply_text_code_name(ApplyTextCode code) {
  switch (code) {
    case ApplyTextCode::Inserted: return "inserted";
    case ApplyTextCode::Copied: return "copied";
    case ApplyTextCode::TargetBlocked: break;
  }
  return "targetBlocked";
}

util::Result<ApplyTextCode> apply_text_blocking(InsertionRequest request) {
  if (request.html && request.html->empty()) request.html.reset();
  const InsertionResult result = insert_text(std::move(request));
  switch (result.status) {
    case InsertionStatus::Inserted:
    case InsertionStatus::Dispatched: return ApplyTextCode::Inserted;
    case InsertionStatus::ClipboardOnly:
      return result.kind == InsertionFailureKind::TargetBlocked ? ApplyTextCode::TargetBlocked : ApplyTextCode::Copied;
    case InsertionStatus::Failed: break;
  }
  return util::fail(result.message.value_or("Insertion failed."));
}

namespace {

InsertMethod method_of(const std::optional<util::Json>& settings) {
  if (!settings) return InsertMethod::Auto;
  const auto pointer = util::Json::json_pointer("/advanced/insertMethod");
  if (!settings->contains(pointer) || !settings->at(pointer).is_string()) return InsertMethod::Auto;
  return parse_insert_method(settings->at(pointer).get<std::string>()).value_or(InsertMethod::Auto);
}

util::Result<core::CommandOutput> apply_text(core::CommandCall& call, const SettingsReader& read_settings) {
  InsertionRequest request;
  request.text = call.arg(0).get<std::string>();
  if (request.text.empty()) return util::fail("Empty text cannot be applied.");
  auto settings = read_settings(call.app);
  if (!settings) return util::fail(settings.error());
  request.language = *settings ? read_context_language_settings(**settings) : kAdaptationOff;
  request.method = method_of(*settings);
  {
    auto actions = RUVA_TRY(core::lock_state_field(call.app, &core::AppState::text_actions));
    core::TextAction* action = core::find_text_action(*actions, call.label);
    if (!action) {
      if (auto window = last_external_window()) {
        request.has_target = true;
        request.target = *window;
      }
      if (call.arg(1).is_string()) request.html = call.arg(1).get<std::string>();
      request.ai_generated = call.arg(2).is_boolean() && call.arg(2).get<bool>();
    } else {
      if (action->state != core::TextActionState::Started) return util::fail("This text action cannot insert again.");
      auto selection = std::exchange(action->selection_text, std::nullopt);
      if (!selection) return util::fail("The original selection is unavailable.");
      auto target = capture_target_of_window(call.app, call.label);
      if (!target) return util::fail("The original window is unavailable.");
      action->state = core::TextActionState::Inserting;
      request.has_target = true;
      request.target = *target;
      request.original_selection = std::move(selection);
    }
  }
  auto code = RUVA_TRY(call.app.runtime()
                           .spawn_blocking_job<ApplyTextCode>([request = std::move(request)]() mutable {
                             return apply_text_blocking(std::move(request));
                           })
                           .wait());
  return util::Json(std::string(apply_text_code_name(code)));
}

}  // namespace

void register_text_commands(core::CommandTable& table, SettingsReader read_settings) {
  table.define("apply_text", [read_settings = std::move(read_settings)](core::CommandCall& call) {
    return apply_text(call, read_settings);
  });
  table.define("restore_focus", [](core::CommandCall& call) -> util::Result<core::CommandOutput> {
    if (auto target = capture_target_of_window(call.app, call.label)) RUVA_TRY(activate_target_window(*target));
    return util::Json(nullptr);
  });
  table.define("clipboard_sequence", [](core::CommandCall&) -> util::Result<core::CommandOutput> {
    const win32::DWORD sequence = win32::clipboard().GetClipboardSequenceNumber();
    if (sequence == 0) return util::fail("Clipboard sequence number is unavailable.");
    return util::Json(sequence);
  });
}

}  // namespace ruva::input
