#include "app/commands/window_commands.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "app/window_builders.hpp"
#include "app/window_opener.hpp"
#include "capture/window_helpers.hpp"
#include "core/app_state.hpp"
#include "core/text_actions.hpp"
#include "core/window_actions.hpp"
#include "system/signals/signals.hpp"
#include "util/utf.hpp"

namespace ruva::app {

namespace signals = system::signals;


bool other_chat_window_open(const fw::App& app, const std::string& label) {
  auto labels = app.window_labels();
  for (const auto& other : capture::other_chat_labels(labels, label)) {
    auto info = app.window(other);  // a window gone meanwhile counts as not visible
    if (info && info->visible) return true;
  }
  return false;
}

std::string audio_settings_required_error() { return "Audio settings are required before starting."; }

util::Result<void> queue_hide_chat_window_for_resume(const fw::App& app, const std::string& label) {
  if (core::text_action_kind(app, label) != core::kNoTextAction) return capture::queue_destroy_window(app, label);
  return core::queue_hide_window(app, label, true);
}

namespace {

util::Json null_answer() { return util::Json(nullptr); }

util::Result<core::CommandOutput> hide_chat_window(core::CommandCall& call) {
  bool chat = core::is_chat_label(call.label);
  auto state = core::app_state_get(call.app);
  if (state && chat && state->quit_on_last_chat_close.load() && !other_chat_window_open(call.app, call.label)) {
    RUVA_TRY(request_app_exit(call.app));
    return null_answer();
  }
  if (chat) RUVA_TRY(queue_hide_chat_window_for_resume(call.app, call.label));
  else RUVA_TRY(core::queue_hide_window(call.app, call.label, false));
  return null_answer();
}

util::Result<core::CommandOutput> show_chat_window(core::CommandCall& call) {
  RUVA_TRY(core::queue_show_window(call.app, call.label));
  return null_answer();
}

util::Result<core::CommandOutput> minimize_chat_window(core::CommandCall& call) {
  auto sender = RUVA_TRY(core::lifecycle_worker_sender(call.app));
  RUVA_TRY(core::send_window_action(*sender, core::window_action::Minimize{call.label}));
  return null_answer();
}

util::Result<core::CommandOutput> discard_chat_window(core::CommandCall& call) {
  RUVA_TRY(capture::queue_destroy_window(call.app, call.label));
  return null_answer();
}

util::Result<core::CommandOutput> close_other_chat_windows(core::CommandCall& call) {
  auto labels = call.app.window_labels();
  for (const auto& other : capture::other_chat_labels(labels, call.label))
    RUVA_TRY(capture::queue_destroy_window(call.app, other));
  return null_answer();
}

bool has_visible_text(const util::Json& text) {
  return text.is_string() && !util::trim_whitespace(text.get_ref<const std::string&>()).empty();
}

util::Result<core::CommandOutput> headless_complete(core::CommandCall& call) {
  const auto& title = call.arg(0);
  const auto& text = call.arg(1);
  if (has_visible_text(title) && has_visible_text(text))
    show_notification(call.app, title.get<std::string>(), text.get<std::string>());
  RUVA_TRY(capture::queue_destroy_window(call.app, call.label));
  return null_answer();
}

struct FeedbackArgs {
  signals::SignalKind feedback;
  std::optional<core::SignalSettings> signals;
};

util::Result<FeedbackArgs> read_feedback_args(const core::FramedCall& call) {
  auto args = RUVA_TRY(core::read_command_args(call.spec, call.body));
  FeedbackArgs out{};
  // The table admits only the five names.
  out.feedback = *signals::signal_kind_variant(args.at(0).get_ref<const std::string&>());
  if (!args.at(1).is_null()) {
    auto settings = signals::signal_settings_field(args.at(1));
    if (!settings) return util::fail(core::argument_error(call.spec.name, call.spec.args.at(1).key, settings.error()));
    out.signals = std::move(*settings);
  }
  return out;
}

// Advances the caller's text action under the lock; answers the settings stored at its start, or
// that the feedback is ignored (a repeated start or finish).
struct FeedbackStep {
  bool ignored = false;
  std::optional<core::SignalSettings> stored;
};

util::Result<FeedbackStep> advance_text_action(const fw::App& app, const std::string& label, const FeedbackArgs& args) {
  auto actions = RUVA_TRY(core::lock_state_field(app, &core::AppState::text_actions));
  auto* action = core::find_text_action(*actions, label);
  if (!action) return util::fail(kNoTextActionOwned);
  switch (args.feedback) {
    case signals::SignalKind::Started:
      if (action->state != core::TextActionState::Opened) return FeedbackStep{.ignored = true};
      if (!args.signals) return util::fail(audio_settings_required_error());
      action->signals = args.signals;
      action->state = core::TextActionState::Started;
      break;
    case signals::SignalKind::Inserted:
    case signals::SignalKind::Failed:
    case signals::SignalKind::Cancelled:
      if (action->state == core::TextActionState::Finished) return FeedbackStep{.ignored = true};
      action->state = core::TextActionState::Finished;
      action->selection_text.reset();
      break;
    case signals::SignalKind::Hide: break;
  }
  return FeedbackStep{.stored = action->signals};
}

util::Result<util::Json> headless_feedback(fw::App& app, const std::string& label, const FeedbackArgs& args) {
  auto step = RUVA_TRY(advance_text_action(app, label, args));  // the lock is released here
  if (step.ignored) return null_answer();
  bool hides = args.feedback == signals::SignalKind::Inserted || args.feedback == signals::SignalKind::Hide;
  if (hides) RUVA_TRY(core::queue_hide_window(app, label, false));
  else RUVA_TRY(core::queue_show_window(app, label));
  auto sound = signals::signal_sound_of(args.feedback);
  if (step.stored && sound)
    if (auto started = signals::audio_signal_thread(app, *sound, *step.stored); !started)
      signals::audio_error_notice(app, started.error());
  return null_answer();
}

// Half away from zero, within the signed 32-bit range; not a number gives 0.
double to_i32_pixel(double v) {
  if (std::isnan(v)) return 0;
  return std::clamp(std::round(v), double(std::numeric_limits<std::int32_t>::min()),
                    double(std::numeric_limits<std::int32_t>::max()));
}

util::Result<core::CommandOutput> headless_pill_fit(core::CommandCall& call) {
  if (core::text_action_kind(call.app, call.label) == core::kNoTextAction) return util::fail(kNoTextActionOwned);
  double w = pill_fit_width(call.arg(0).get<double>());
  auto monitor = RUVA_TRY(call.app.current_monitor(call.label));
  if (!monitor) return util::fail(target_monitor_unavailable());
  double s = monitor->scale_factor;
  // The framework sizes in physical pixels: the logical size at the monitor's scale.
  RUVA_TRY(call.app.set_size(call.label, fw::Size{w * s, kPillFitHeight * s}));
  RUVA_TRY(call.app.set_position(call.label, pill_fit_position(*monitor, w)));
  return null_answer();
}

}  // namespace

double pill_fit_width(double content_width) {
  if (!std::isfinite(content_width)) return kPillMaxWidth;
  return std::clamp(std::ceil(content_width), kPillMinWidth, kPillMaxWidth);
}

fw::Point pill_fit_position(const fw::Monitor& monitor, double width) {
  const auto& area = monitor.work_area;
  double s = monitor.scale_factor;
  return fw::Point{to_i32_pixel(area.x + (area.width - std::ceil(width * s)) / 2), to_i32_pixel(area.y + 12 * s)};
}

void register_window_commands(core::CommandTable& table) {
  table.define("hide_chat_window", hide_chat_window);
  table.define("show_chat_window", show_chat_window);
  table.define("minimize_chat_window", minimize_chat_window);
  table.define("discard_chat_window", discard_chat_window);
  table.define("close_other_chat_windows", close_other_chat_windows);
  table.define("headless_complete", headless_complete);
  table.define_framed("headless_feedback", [](const core::FramedCall& call) -> util::Result<core::CommandOutput> {
    auto args = RUVA_TRY(read_feedback_args(call));
    RUVA_TRY(call.gates.check(call.label, call.spec.gate));
    return core::CommandOutput(RUVA_TRY(headless_feedback(call.app, call.label, args)));
  });
  table.define("headless_pill_fit", headless_pill_fit);
}

}  // namespace ruva::app
