#pragma once
// "credentials.fallback.json": a JSON object of credential user -> value that earlier versions
// wrote in the clear. This program only reads it, removes members and deletes it once empty;
// it never adds a member. Nothing of it is cached: every operation loads the file afresh.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace ruva::credentials {

inline constexpr std::string_view kFallbackFileName = "credentials.fallback.json";

// The file's path, set once per process by the setup hook; later calls change nothing. Answers
// whether this call set it. While it is unset the file counts as empty.
bool set_fallback_credential_path(std::filesystem::path path);
std::optional<std::filesystem::path> fallback_credential_path();

// The members by name (in byte order): the text of a JSON string member, nothing for any other.
using FallbackCredentials = std::map<std::string, std::optional<std::string>>;

// Unset path, missing file or unreadable metadata: empty. Not JSON: "Fallback credential file is
// unreadable: " and the parser's message. JSON that is not an object: empty.
util::Result<FallbackCredentials> load_fallback_credential_file();
// The member's text when it exists and is a JSON string.
util::Result<std::optional<std::string>> read_fallback_credential(std::string_view user);
// Drops the member (of any type) and rewrites the file owner-only, or deletes it when nothing is
// left. Without such a member the file is not touched.
util::Result<void> remove_fallback_credential(std::string_view user);

}  // namespace ruva::credentials
