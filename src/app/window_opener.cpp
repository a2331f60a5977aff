/*
 * Opens windows by writing down what belongs to a new label and then sending an Open request
 * through the window action queue. The small open functions differ in the mode and extras they
 * pass to `open_window_for_mode`, and most reduce its result to a label or an empty text. The
 * records live in the shared application state, each behind its own lock, and have to be in place
 * before the request goes out, because the receiver may act on it at once. The rest resumes the
 * last chat, asks for the program's end, and registers these operations for other layers and for
 * the pages' commands.
 */
#include "app/window_opener.hpp"

#include <algorithm>
#include <chrono>

#include "app/window_state.hpp"
#include "core/app_state.hpp"
#include "core/command_table.hpp"
#include "core/window_actions.hpp"
#include "core/window_opener.hpp"
#include "input/foreground.hpp"
#include "util/clock.hpp"

namespace ruva::app {

namespace {

const char* page_of(core::WindowMode mode) {
  using enum core::WindowMode;
  switch (mode) {
    case Improve: return "index.html?headless=improve";
    case Summarize: return "index.html?headless=summarize";
    case Explain: return "index.html?headless=explain";
    case Fix: return "index.html?headless=fix";
    case Capture: return "index.html?capture=1";
    case Chat: return "index.html";
    case Settings: return "index.html?mode=settings";
    case Onboarding: return "index.html?mode=onboarding";
  }
  // Reached only by a value outside the enumeration; it gets the plain chat page.
  return "index.html";
}

// Unix time in milliseconds; 0 when the system clock reads before 1970.
std::uint64_t startup_ms_now() {
  auto since_epoch = util::clock().wall_now().time_since_epoch();
  if (since_epoch.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

// Drops the error text, so callers learn that opening failed but not why.
std::string label_or_empty(util::Result<std::string> opened) { return opened ? std::move(*opened) : std::string(); }

}  // namespace

std::string window_page_url(core::WindowMode mode, std::uint64_t startup_ms) {
  std::string url = page_of(mode);
  // Pages that already carry a query get "&", the plain one "?": with 5 as the time, Capture gives
  // "index.html?capture=1&startup_ms=5" and Chat "index.html?startup_ms=5".
  url += url.find('?') == std::string::npos ? '?' : '&';
  return url + "startup_ms=" + std::to_string(startup_ms);
}

util::Result<std::string> open_window_for_mode(fw::App& app, core::WindowMode mode, std::optional<std::string> text,
                                               std::optional<std::uint64_t> hotkey_event,
                                               std::optional<std::uint8_t> text_action) {
  // A shortcut acts on the application the user worked in, not on one of our windows.
  auto target = hotkey_event ? input::foreground_window_usable() : input::foreground_window_raw();
  auto state = core::app_state_expect(app);
  // `fetch_add` returns the old value, so a counter at 4 yields "chat-5", and concurrent openers
  // get different labels. An opening refused further down still uses up its number, so gaps are
  // normal.
  core::Label label = "chat-" + std::to_string(state->chat_window_counter.fetch_add(1) + 1);

  // One lock at a time, in this order. The running-action test and the insertion share one hold,
  // so two concurrent openers cannot both pass.
  if (text_action) {
    auto actions = RUVA_TRY(util::lock_or_fail(state->text_actions));
    // Any entry that is not Finished blocks a new action, including one merely Opened whose window
    // does not exist yet.
    bool running = std::ranges::any_of(
        *actions, [](const auto& entry) { return entry.second.state != core::TextActionState::Finished; });
    if (running) return util::fail(kTextActionRunning);
    (*actions)[label] = core::TextAction{std::nullopt, std::nullopt, *text_action, core::TextActionState::Opened};
  }
  // The target is optional here: if the lock cannot be had, the window opens without one. With no
  // target found, an entry under this label is removed.
  if (auto targets = state->window_targets.lock()) {
    if (target) (**targets)[label] = *target;
    else (**targets).erase(label);
  }
  if (text) {
    if (auto startups = state->pending_startups.lock()) (**startups)[label] = std::move(*text);
  }
  if (hotkey_event) {
    auto events = RUVA_TRY(util::lock_or_fail(state->pending_hotkey_events));
    (*events)[label] = *hotkey_event;
  }
  bool always_on_top = state->chat_always_on_top.load();
  auto url = window_page_url(mode, startup_ms_now());

  // Sent after all records are written. The label returned below means that the request was
  // accepted, not that the window exists.
  auto sent = core::dispatch_window_action(app, core::window_action::Open{hotkey_event, label, url, always_on_top});
  if (!sent) {
    // A window that never opens must not hold a running text action or other records.
    forget_window_state(app, label);
    // The text is read after the cleanup, which leaves `sent` untouched.
    return util::fail(sent.error());
  }
  return label;
}

std::string open_window_mode_with_text(fw::App& app, std::string text) {
  return label_or_empty(open_window_for_mode(app, core::WindowMode::Chat, std::move(text), std::nullopt, std::nullopt));
}

std::string open_chat_window(fw::App& app) {
  return label_or_empty(open_window_for_mode(app, core::WindowMode::Chat, std::nullopt, std::nullopt, std::nullopt));
}

std::string open_settings_window(fw::App& app) {
  return label_or_empty(
      open_window_for_mode(app, core::WindowMode::Settings, std::nullopt, std::nullopt, std::nullopt));
}

std::string open_onboarding_window(fw::App& app) {
  return label_or_empty(
      open_window_for_mode(app, core::WindowMode::Onboarding, std::nullopt, std::nullopt, std::nullopt));
}

util::Result<std::string> start_capture_flow(fw::App& app) {
  // The new sequence number also counts as the hotkey event, which makes `open_window_for_mode`
  // take its target from `foreground_window_usable`.
  std::uint64_t sequence = core::app_state_expect(app)->hotkey_event_sequence.fetch_add(1) + 1;
  return open_window_for_mode(app, core::WindowMode::Capture, std::nullopt, sequence, std::nullopt);
}

void resume_chat_window(fw::App& app) {
  std::optional<core::Label> last;
  if (auto state = core::app_state_get(app)) {
    // Copies the label and releases the lock at the end of this statement, so the window lookup
    // and the opening below run without it.
    if (auto guard = state->last_chat_window.lock()) last = **guard;
  }
  // Hidden, minimised or visible alike: the worker decides what showing means.
  if (last && app.window(*last) && core::queue_show_window(app, *last)) return;
  // No chat window of this run to go back to: a new chat (History leads to the stored ones).
  (void)open_chat_window(app);
}

util::Result<void> request_app_exit(const fw::App& app) {
  return core::dispatch_window_action(app, core::window_action::Exit{});
}

void register_window_opener(fw::Builder& builder) {
  // The three functions are matched to the members of `core::WindowOpener` by position, so their
  // order must follow that type.
  builder.manage(std::make_shared<core::WindowOpener>(
                     core::WindowOpener{open_window_for_mode, start_capture_flow, resume_chat_window}),
                 "WindowOpener");
}

void register_window_opener_commands(core::CommandTable& table) {
  table.define("open_settings_window", [](core::CommandCall& call) -> util::Result<core::CommandOutput> {
    (void)open_settings_window(call.app);
    return util::Json(nullptr);
  });
  table.define("open_onboarding_window", [](core::CommandCall& call) -> util::Result<core::CommandOutput> {
    (void)open_onboarding_window(call.app);
    return util::Json(nullptr);
  });
}

}  // namespace ruva::app
