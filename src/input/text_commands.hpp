#pragma once
// The commands through which the pages hand an answer back to the user's application:
// `apply_text`, `restore_focus` and `clipboard_sequence`.
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/command_table.hpp"
#include "input/context_windows.hpp"
#include "input/text_insert.hpp"
#include "util/result.hpp"

namespace ruva::input {

// The settings store's "settings" value, nothing when absent, or the store's error text.
using SettingsReader = std::function<util::Result<std::optional<nlohmann::ordered_json>>(fw::App&)>;

ContextLanguage read_context_language_settings(const nlohmann::ordered_json& settings);
util::Result<InsertMethod> parse_insert_method(std::string_view text);

enum class ApplyTextCode { Inserted, Copied, TargetBlocked };
std::string_view apply_text_code_name(ApplyTextCode code);

util::Result<ApplyTextCode> apply_text_blocking(InsertionRequest request);

void register_text_commands(core::CommandTable& table, SettingsReader read_settings);

}  // namespace ruva::input
