#include "app/launch.hpp"

#include <algorithm>
#include <fstream>

#include "app/window_opener.hpp"
#include "core/app_state.hpp"
#include "core/command_table.hpp"
#include "core/json_events.hpp"
#include "fw/desktop/deep_link.hpp"
#include "platform/platform.hpp"
#include "util/file.hpp"
#include "util/json.hpp"
#include "util/utf.hpp"
#include "util/well_formed.hpp"
#include "util/wtf8.hpp"
#include "win32/environment.hpp"

namespace ruva::app {

namespace {

constexpr std::string_view kAuthCallbackPrefix = "ruvadi://auth/callback";
constexpr std::string_view kAskPrefix = "ruvadi://ask";
constexpr std::string_view kSchemePrefix = "ruvadi://";
// A text within the limit has at most 4 bytes per scalar value: a longer file is refused unread.
constexpr std::size_t kAskTextBytesLimit = kAskTextLimit * 4;

bool has_arg(const std::vector<std::string>& args, std::string_view flag) {
  // The program path is skipped, and the size test keeps begin() + 1 valid for an empty list.
  return args.size() > 1 && std::find(args.begin() + 1, args.end(), flag) != args.end();
}

bool ends_or_continues_with_query(std::string_view rest) {
  return rest.empty() || rest.front() == '?' || rest.front() == '#';
}

std::size_t scalar_count(std::string_view utf8) {
  // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx): "é" is C3 A9, and A9 & C0
  // gives 80, so it counts once.
  return static_cast<std::size_t>(
      std::ranges::count_if(utf8, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%" with two hexadecimal digits becomes that byte; everything else stays, "+" included.
std::string percent_decode(std::string_view text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text: "%41" becomes 4 * 16 + 1 = 65, "A", while a trailing
    // "%4" stays as it is.
    if (text[i] == '%' && i + 2 < text.size()) {
      int high = hex_value(text[i + 1]), low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        bytes += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    bytes += text[i];
  }
  return bytes;
}

std::optional<std::u16string> environment_variable(const std::u16string& name) {
  std::u16string value;
  // A zero return counts as not set, which lets handoff_folder go on to its next name.
  if (win32::environment().GetEnvironmentVariableW(name, value) == 0) return std::nullopt;
  return value;
}

// Reads the hand-off file once and deletes it, whether or not the read worked.
std::optional<std::string> take_handoff_file(const std::filesystem::path& file) {
  std::optional<std::string> text;
  {
    std::ifstream in(file, std::ios::binary);
    if (in) {
      // A text within the limit takes at most 80,000 bytes; the one byte more tells a longer file
      // apart without loading all of it.
      std::string bytes(kAskTextBytesLimit + 1, '\0');
      in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      // A file shorter than the buffer sets the eof and fail bits, which is the normal case here,
      // so only bad() means a failed read; gcount() then gives the real length.
      if (!in.bad()) {
        bytes.resize(static_cast<std::size_t>(in.gcount()));
        text = std::move(bytes);
      }
    }
  }
  // The block above has closed the stream by now: Windows can refuse to delete a file that is
  // still open.
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
  if (!text) return std::nullopt;
  return util::read_utf8_text(*text);
}

bool usable_ask_text(std::string_view text) {
  return !util::trim_whitespace(text).empty() && scalar_count(text) <= kAskTextLimit;
}

// The text an ask link's parameters stand for; nothing skips the link. `clipboard` is set for
// "clipboard=1", which always opens a window.
struct AskText {
  std::optional<std::string> text;
  bool clipboard = false;
};

AskText ask_text(std::string_view link, const std::optional<std::filesystem::path>& folder) {
  if (!link.starts_with(kAskPrefix)) return {};
  auto rest = link.substr(kAskPrefix.size());
  // When only slashes follow, the search returns npos and min() turns that into removing the whole
  // rest, which the next test refuses.
  rest.remove_prefix(std::min(rest.find_first_not_of('/'), rest.size()));
  if (rest.empty() || (rest.front() != '#' && rest.front() != '?')) return {};
  auto parameters = rest.substr(1);
  if (parameters.size() < 3) return {};

  if (parameters.starts_with("id=")) {
    auto id = parameters.substr(3);
    auto first = id.find_first_not_of('/');
    // Slashes around the id are dropped: "/12/" has first = 1 and last = 2, so 2 characters from 1
    // on give "12". An id of slashes alone becomes empty and is refused below.
    id = first == std::string_view::npos ? std::string_view() : id.substr(first, id.find_last_not_of('/') - first + 1);
    // Digits only: the id names a file and must never reach another folder.
    if (id.empty() || !std::ranges::all_of(id, [](char c) { return c >= '0' && c <= '9'; }) || !folder) return {};
    // Reading removes the file, so a link with the same id normally finds no text the second time.
    return {take_handoff_file(*folder / (std::string(id) + ".txt"))};
  }
  if (parameters == "clipboard=1") {
    auto clipboard = platform::WindowsPlatform().read_clipboard_text_normalized();
    // A clipboard that cannot be read or is over the limit leaves the text unset but keeps the
    // flag, so the caller still opens a chat window, just without a text.
    if (clipboard && scalar_count(*clipboard) <= kAskTextLimit) return {std::move(clipboard), true};
    return {std::nullopt, true};
  }
  if (parameters.starts_with("text=")) {
    // Decoding comes before the UTF-8 reading because one character can span several escapes:
    // "%C3%A9" is "é" only once both bytes are joined.
    return {util::read_utf8_text(percent_decode(parameters.substr(5)))};
  }
  return {};
}

std::vector<std::string> auth_callbacks_only(const std::vector<std::string>& links) {
  std::vector<std::string> kept;
  std::ranges::copy_if(links, std::back_inserter(kept), [](const std::string& l) { return is_auth_callback_url(l); });
  return kept;
}

std::vector<std::string> ask_links_only(const std::vector<std::string>& links) {
  std::vector<std::string> kept;
  std::ranges::copy_if(links, std::back_inserter(kept), [](const std::string& l) { return is_ask_deep_link(l); });
  return kept;
}

util::Result<core::CommandOutput> take_pending_deep_links(core::CommandCall& call) {
  auto pending = RUVA_TRY(core::lock_state_field(call.app, &core::AppState::pending_deep_links));
  // Reading and emptying happen under one lock, so a link that arrives meanwhile is either in this
  // answer or kept for the next.
  util::Json links = std::exchange(*pending, {});
  return links;
}

util::Result<core::CommandOutput> discard_pending_deep_links(core::CommandCall& call) {
  std::vector<std::string> urls;
  for (const auto& url : call.arg(0)) urls.push_back(url.get<std::string>());
  auto pending = RUVA_TRY(core::lock_state_field(call.app, &core::AppState::pending_deep_links));
  // Removes every stored copy of the listed links and leaves the others, so a callback that
  // arrived after the page built its list is not lost.
  std::erase_if(*pending, [&](const std::string& kept) { return std::ranges::find(urls, kept) != urls.end(); });
  return util::Json(nullptr);
}

}  // namespace

void handle_launch_args(fw::App& app, const std::vector<std::string>& args) {
  // These two flags count wherever they stand, and "--hidden" wins over "--quit". The rest go by
  // position: "--settings --capture" opens the settings, "--settings --quit" exits.
  if (has_arg(args, "--hidden")) return;
  if (has_arg(args, "--quit")) {
    (void)request_app_exit(app);
    return;
  }
  for (std::size_t i = 1; i < args.size(); ++i) {
    const auto& arg = args[i];
    if (arg == kSchemePrefix) {
      (void)open_chat_window(app);
      return;
    }
    if (arg == "--capture") {
      (void)start_capture_flow(app);
      return;
    }
    // Links are left to the link roads.
    if (arg.size() > kSchemePrefix.size() && arg.starts_with(kSchemePrefix)) return;
    if (arg == "--resume") {
      resume_chat_window(app);
      return;
    }
    if (arg == "--new-chat") {
      (void)open_chat_window(app);
      return;
    }
    if (arg == "--settings") {
      (void)open_settings_window(app);
      return;
    }
    if (arg == "--onboarding") {
      (void)open_onboarding_window(app);
      return;
    }
  }
  (void)open_chat_window(app);
}

bool is_auth_callback_url(std::string_view text) {
  return text.starts_with(kAuthCallbackPrefix) && ends_or_continues_with_query(text.substr(kAuthCallbackPrefix.size()));
}

bool is_ask_deep_link(std::string_view text) {
  if (!text.starts_with(kAskPrefix)) return false;
  auto rest = text.substr(kAskPrefix.size());
  rest.remove_prefix(std::min(rest.find_first_not_of('/'), rest.size()));
  return ends_or_continues_with_query(rest);
}

std::optional<std::string> next_deep_link_arg(std::vector<std::string>::const_iterator& position,
                                              std::vector<std::string>::const_iterator end) {
  for (; position != end; ++position) {
    // The postfix step moves the caller's iterator past the link, so the next call does not find
    // the same one again.
    if (is_auth_callback_url(*position) || is_ask_deep_link(*position)) return *position++;
  }
  return std::nullopt;
}

std::vector<std::string> collect_deep_link_args(const std::vector<std::string>& args) {
  std::vector<std::string> links;
  // Starts at the first element, unlike the flag search, because emit_deep_link_opened passes
  // plain link lists with no program path in front.
  auto position = args.cbegin();
  while (auto link = next_deep_link_arg(position, args.cend())) links.push_back(std::move(*link));
  return links;
}

std::optional<std::filesystem::path> handoff_folder(std::string_view identifier) {
  auto base = environment_variable(u"LOCALAPPDATA");
  if (!base) base = environment_variable(u"TMP");
  if (!base) base = environment_variable(u"TEMP");
  if (!base || base->empty()) return std::nullopt;
  auto dot = identifier.rfind('.');
  // "com.example.app" gives "com.example"; an identifier without a dot gives an empty part, and
  // the folder is then "handoff" directly under the base.
  auto vendor = dot == std::string_view::npos ? std::string_view() : identifier.substr(0, dot);
  // The folder's own name (lone surrogates kept; a narrow path would read the ANSI code page).
  return util::path_from_utf8(util::utf16_to_wtf8(*base)) / std::string(vendor) / "handoff";
}

void handle_ask_deep_links(fw::App& app, const std::vector<std::string>& links) {
  auto folder = handoff_folder(app.context().identifier);
  for (const auto& link : links) {
    auto found = ask_text(link, folder);
    // A clipboard link opens a window in either case and skips the blank-text test; the other
    // forms need a usable text, or the link is dropped.
    if (found.clipboard) {
      if (found.text) (void)open_window_mode_with_text(app, std::move(*found.text));
      else (void)open_chat_window(app);
      continue;
    }
    if (found.text && usable_ask_text(*found.text)) (void)open_window_mode_with_text(app, std::move(*found.text));
  }
}

void emit_deep_link_opened(fw::App& app, const std::vector<std::string>& links) {
  auto deep = collect_deep_link_args(links);
  if (deep.empty()) return;
  std::vector<std::string> callbacks, asks;
  // The collection above let only the two link kinds through, so whatever is not a callback is an
  // ask link.
  for (auto& link : deep) (is_auth_callback_url(link) ? callbacks : asks).push_back(std::move(link));
  if (!asks.empty()) handle_ask_deep_links(app, asks);
  if (callbacks.empty()) return;
  // Stored before it is announced: a page that answers the event by taking the pending links finds
  // them there, and one that loads later can still fetch them. If the list cannot be locked, the
  // event goes out all the same.
  if (auto state = core::app_state_get(app)) {
    if (auto pending = state->pending_deep_links.lock())
      (**pending).insert((**pending).end(), callbacks.begin(), callbacks.end());
  }
  (void)core::emit_json_event(app, kDeepLinkOpenedEvent, util::Json(callbacks));
}

void deep_link_listener(fw::App& app, const std::string& payload_json) {
  auto payload = util::parse_json(payload_json, util::DuplicateKeys::Allow);
  if (!payload || !payload->is_array()) return;
  std::vector<std::string> links;
  for (const auto& url : *payload) {
    // One entry that is not a string drops the whole batch, since nothing is handed on before the
    // loop is through.
    if (!url.is_string()) return;
    links.push_back(url.get<std::string>());
  }
  emit_deep_link_opened(app, auth_callbacks_only(links));
}

void on_second_instance(fw::App& app, std::vector<std::string> args, std::string) {
  handle_launch_args(app, args);
  // Runs even when a flag above has already opened a window; handle_launch_args stops at a link
  // argument, so a link on its own opens no extra empty chat.
  if (auto asks = ask_links_only(collect_deep_link_args(args)); !asks.empty()) handle_ask_deep_links(app, asks);
  if (auto deep = fw::deep_links(app)) (void)deep->handle_cli_arguments(args);
}

void start_deep_link_handling(fw::App& app) {
  if (auto deep = fw::deep_links(app)) {
    // The listener holds the app by reference, so the app must outlive it. It is registered before
    // the start links are asked for, which leaves no gap between the two.
    deep->on_new_link([&app](const std::string& payload) { deep_link_listener(app, payload); });
    if (auto links = deep->start_links(); !links.empty()) emit_deep_link_opened(app, auth_callbacks_only(links));
  }
  // Stands outside the component's block, so ask links work even when there is no deep-link
  // component.
  if (auto asks = ask_links_only(collect_deep_link_args(app.launch_args())); !asks.empty())
    handle_ask_deep_links(app, asks);
}

void register_launch_commands(core::CommandTable& table) {
  table.define("take_pending_deep_links", take_pending_deep_links);
  table.define("discard_pending_deep_links", discard_pending_deep_links);
}

}  // namespace ruva::app
