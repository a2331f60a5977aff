#pragma once
// Requests to the window lifecycle worker, the one thread that builds, shows, hides, minimises
// and destroys windows. Senders on any thread hand it a `WindowAction` and return at once.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "fw/core/app.hpp"
#include "util/channel.hpp"
#include "util/result.hpp"

namespace ruva::core {

namespace window_action {
struct Hide {
  std::string label;
  bool keep_for_resume = false;  // a chat window hidden on the user's behalf stays for "resume"
};
struct Show {
  std::string label;
};
struct Minimize {
  std::string label;
};
struct Destroy {
  std::string label;
  bool after_writes = false;  // the window's later writes were waited for: destroyed whatever its state
};
struct Open {
  std::optional<std::uint64_t> hotkey_event;
  std::string label;
  std::string url;  // page path with query inside the embedded pages, e.g. "index.html?capture=1"
  bool always_on_top = false;
};
struct OpenOverlay {
  std::string label;
  std::string overlay_id;
  double x = 0, y = 0, width = 0, height = 0;  // logical pixels
};
struct Exit {
  int code = 0;  // the process's exit code; not 0 when the program ends because it failed
};
}  // namespace window_action

using WindowAction = std::variant<window_action::Hide, window_action::Show, window_action::Minimize,
                                  window_action::Destroy, window_action::Open, window_action::OpenOverlay,
                                  window_action::Exit>;

// "hide", "show", "minimize", "destroy", "open", "open-overlay", "exit".
const char* window_action_name(const WindowAction& action);
// The action's window label; "app" for Exit, as records name it.
std::string window_action_label(const WindowAction& action);

// The worker's sending end, registered as managed state under this type. `on_lost` is told of
// an action that could not be queued because the worker ended (the application logs it).
struct WindowActionSender {
  util::Sender<WindowAction> tx;
  std::function<void(const WindowAction&)> on_lost;
};

inline constexpr const char* kLifecycleWorkerMissing = "Window lifecycle worker is not initialized.";
inline constexpr const char* kLifecycleWorkerGone = "Window lifecycle worker is no longer available.";

util::Result<std::shared_ptr<WindowActionSender>> lifecycle_worker_sender(const fw::App& app);
util::Result<void> send_window_action(const WindowActionSender& sender, WindowAction action);
// Looks up the sending end and sends `action`.
util::Result<void> dispatch_window_action(const fw::App& app, WindowAction action);
util::Result<void> queue_show_window(const fw::App& app, const std::string& label);
util::Result<void> queue_hide_window(const fw::App& app, const std::string& label, bool keep_for_resume);

}  // namespace ruva::core
