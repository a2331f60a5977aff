/*
 * Hands window actions to the lifecycle worker through the sender kept in the app's managed state.
 * The queue functions build an action, dispatch_window_action looks up the sender, and
 * send_window_action puts it on the channel. Success means the action was queued, not that it was
 * carried out.
 */
#include "core/window_actions.hpp"

namespace ruva::core {

const char* window_action_name(const WindowAction& action) {
  // Indexed by the variant's position, so the order must follow WindowAction: Destroy is
  // alternative 3 and gives "destroy". The assertion below compares only the number of entries,
  // not their order.
  static constexpr const char* kNames[] = {"hide", "show", "minimize", "destroy", "open", "open-overlay", "exit"};
  static_assert(std::size(kNames) == std::variant_size_v<WindowAction>);
  return kNames[action.index()];
}

std::string window_action_label(const WindowAction& action) {
  return std::visit(
      [](const auto& a) -> std::string {
        // Decided at compile time for each alternative; Exit has no label member and takes the
        // other branch.
        if constexpr (requires { a.label; }) return a.label;
        else return "app";
      },
      action);
}

util::Result<std::shared_ptr<WindowActionSender>> lifecycle_worker_sender(const fw::App& app) {
  auto sender = app.state<WindowActionSender>();
  if (!sender) return util::fail(kLifecycleWorkerMissing);
  return sender;
}

util::Result<void> send_window_action(const WindowActionSender& sender, WindowAction action) {
  // A copy for the record: the channel takes the action over.
  auto kept = action;
  if (sender.tx.send(std::move(action))) return {};
  // The callback is optional, and calling an empty std::function would throw.
  if (sender.on_lost) sender.on_lost(kept);
  return util::fail(kLifecycleWorkerGone);
}

util::Result<void> dispatch_window_action(const fw::App& app, WindowAction action) {
  auto sender = RUVA_TRY(lifecycle_worker_sender(app));
  return send_window_action(*sender, std::move(action));
}

util::Result<void> queue_show_window(const fw::App& app, const std::string& label) {
  return dispatch_window_action(app, window_action::Show{label});
}

util::Result<void> queue_hide_window(const fw::App& app, const std::string& label, bool keep_for_resume) {
  return dispatch_window_action(app, window_action::Hide{label, keep_for_resume});
}

}  // namespace ruva::core
