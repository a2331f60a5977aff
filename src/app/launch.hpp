#pragma once
// What a launch means: the launch flags, ask links (a chat window with a text from a hand-off
// file, the link itself or the clipboard), sign-in callback links (kept in AppState and announced
// to the pages), and a later start's hand-over to the running instance. Nothing here reports a
// failure: a link that does not fit is ignored, and failed window opens are dropped.
//
// Ask links are taken from argument lists only (the program's own at start, a later start's
// in `on_second_instance`); the deep-link component's road carries only sign-in callback links,
// so an ask link that is a start's only argument opens one window, not two.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fw/core/app.hpp"

namespace ruva::core {
class CommandTable;
}

namespace ruva::app {

inline constexpr const char* kDeepLinkOpenedEvent = "deep-link-opened";
// Longest ask-link text, in Unicode scalar values.
inline constexpr std::size_t kAskTextLimit = 20'000;

// Acts on the flags of `args` (the program path first): "--hidden" does nothing, "--quit" ends
// the program, else the first recognised argument decides; none opens a new chat window.
void handle_launch_args(fw::App& app, const std::vector<std::string>& args);

// "ruvadi://auth/callback", then the end, "?" or "#".
bool is_auth_callback_url(std::string_view text);
// "ruvadi://ask", any "/" after it, then the end, "?" or "#".
bool is_ask_deep_link(std::string_view text);

// The next deep-link argument from `position` on (a copy), with `position` past it; nothing at the end.
std::optional<std::string> next_deep_link_arg(std::vector<std::string>::const_iterator& position,
                                              std::vector<std::string>::const_iterator end);
std::vector<std::string> collect_deep_link_args(const std::vector<std::string>& args);

// "<LOCALAPPDATA, else the temporary folder>/<identifier without its last part>/handoff".
std::optional<std::filesystem::path> handoff_folder(std::string_view identifier);
// Opens a chat window for each usable ask link, in order.
void handle_ask_deep_links(fw::App& app, const std::vector<std::string>& links);

// Ask links among `links` are handled; sign-in callback links are kept in AppState and
// announced to every window with "deep-link-opened" (a JSON array of this batch's links).
void emit_deep_link_opened(fw::App& app, const std::vector<std::string>& links);
// The deep-link component's notification (a JSON array of URLs): its sign-in callback links.
void deep_link_listener(fw::App& app, const std::string& payload_json);

// A later start's arguments in the running instance: flags, ask links, then the component's
// command-line handling (sign-in callback links).
void on_second_instance(fw::App& app, std::vector<std::string> args, std::string working_dir);

// At start: listens to the deep-link component, hands on the sign-in callback links it reports
// for this start, and handles the ask links of the program's own arguments.
void start_deep_link_handling(fw::App& app);

// `take_pending_deep_links`, `discard_pending_deep_links`.
void register_launch_commands(core::CommandTable& table);

}  // namespace ruva::app
