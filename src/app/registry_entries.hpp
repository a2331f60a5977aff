#pragma once
// The current user's registry entries that point at the executable: the install key, the URL
// scheme, the uninstall entry and the Run entry. A program once started from a download folder
// leaves entries there; a later start repairs them.
#include <string>
#include <string_view>

namespace ruva::app {

inline constexpr std::string_view kUrlScheme = "ruvadi";
inline constexpr std::string_view kSchemeKey = "Software\\Classes\\ruvadi";
inline constexpr std::string_view kSchemeCommandKey = "Software\\Classes\\ruvadi\\shell\\open\\command";
inline constexpr std::string_view kUninstallKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Ruva DI";

// "\"<exe>\" \"%1\"".
std::string scheme_command(std::string_view exe);
// "\\?\" dropped when what follows is an ordinary drive path that means the same without it.
std::string without_verbatim_prefix(std::string_view path);

// Repairs entries left pointing into a temporary folder and writes a missing install key; it
// never creates the scheme, uninstall or Run entries. Results are ignored, nothing is recorded.
void repair_registry_entries();

// Writes the scheme's four values; the first failure ends it, every key opened is closed, and
// the failure is dropped.
void register_url_scheme(std::string_view identifier);

}  // namespace ruva::app
