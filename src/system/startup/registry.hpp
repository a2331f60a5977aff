#pragma once
// The current user's string values: query, write and delete under HKEY_CURRENT_USER. Every key
// opened is closed before a helper returns; failures are texts with the status in decimal.
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"
#include "win32/types.hpp"

namespace ruva::system::startup {

enum class Presence { Present, Absent };

// 0 and 234 present; 2 and 3 absent; any other status "Windows registry query failed with error {}.".
util::Result<Presence> registry_error_to_presence(win32::LSTATUS status);

// The text of a REG_SZ value; nothing when the key or value is missing or of another type.
util::Result<std::optional<std::string>> registry_query_string(std::string_view key, std::string_view name);
// Creates missing keys; writes REG_SZ with its terminating zero.
util::Result<void> registry_write_string(std::string_view key, std::string_view name, std::string_view text);
// A missing key or value is no failure.
util::Result<void> registry_delete_value(std::string_view key, std::string_view name);

// UTF-8 text as the UTF-16 the registry takes (invalid bytes become U+FFFD).
std::u16string registry_text(std::string_view text);

}  // namespace ruva::system::startup
