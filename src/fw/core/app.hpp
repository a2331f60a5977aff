#pragma once
// fw/core: the App, the Backend it drives, and the path a page's command takes (permissions first).
// The application: components in their slots, managed state, the main-thread event loop,
// windows, events and page commands. Backend-independent; the platform work goes to a Backend.
//
// Threads:
// - The thread that calls run/run_return is the event-loop thread while the loop runs. It owns
//   the windows and the backend: every backend call is made there (checked with debug
//   assertions). App operations may be called from any thread; the App hops to the loop thread
//   once, and checks there that a named window exists and that a page listens to an event.
// - Window operations and desktop queries called off the loop thread wait for the loop
//   (`on_main`). Events to pages are queued to the loop and do not wait.
// - Once the loop has ended, whatever would go to it is refused at once, and what was queued but
//   not taken is refused as it ends: nobody waits for an ended loop, and nothing runs on a thread
//   in its stead.
// - Window events (focus, close requested, destroyed) reach their listeners and the run
//   callback on the loop thread, whoever caused them.
// - Never call a waiting operation from a thread the loop thread itself waits for: both would
//   wait forever. Code on the loop thread that blocks on another thread says so with a
//   LoopWaitsOn scope; with debug assertions, `on_main` from that thread then panics.
// - Back-end listeners of `emit` run on the emitting thread; page commands reach the invoke
//   handler on the loop thread, which may answer later from any thread.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fw/core/backend.hpp"
#include "fw/core/invocation.hpp"
#include "fw/core/resources.hpp"
#include "fw/core/state_registry.hpp"
#include "fw/core/types.hpp"
#include "fw/runtime/runtime.hpp"
#include "util/result.hpp"

namespace ruva::fw {

class App;

inline constexpr std::string_view kFrameworkCommandPrefix = "plugin:";
inline constexpr const char* kFocusEvent = "fw://focus";
inline constexpr const char* kBlurEvent = "fw://blur";

// The framework's own commands (app, event, window, webview components).
void install_builtin_framework_commands(App& app);
// Subscribes (or unsubscribes) the page of `label` to `event`. Among events sent to one window
// it hears those `target` admits; by default those sent to its own window.
void listen_page(App& app, const std::string& label, const std::string& event, bool on,
                 std::optional<EventTarget> target = std::nullopt);

struct Component {
  std::string name;
  std::function<util::Result<void>(App&)> init;  // may be empty: the slot only holds its place
};

using SetupHook = std::function<util::Result<void>(App&)>;
using RunCallback = std::function<void(App&, const RunEvent&)>;
using WindowEventListener = std::function<void(App&, const WindowEvent&)>;
using DragDropListener = std::function<void(App&, const DragDropEvent&)>;
using EventListener = std::function<void(const std::string& payload_json)>;
// A framework command ("plugin:" + component + "|" + command) that a component provides; it
// answers through the invocation's responder. The permission table was checked before.
// Decides which context-menu items stay (one bool per item); `editable` tells a text field.
using ContextMenuFilter = std::function<std::vector<bool>(const std::vector<ContextMenuItem>&, bool editable)>;
using FrameworkCommand = std::function<void(App&, Invocation&)>;

struct WindowInfo {
  WindowConfig config;
  bool visible = false;
  bool minimized = false;
  bool always_on_top = false;
};

class Builder {
 public:
  explicit Builder(std::unique_ptr<Backend> backend);

  Builder& component(Component c);
  // False when the type is already registered; the first registration stays.
  template <class T>
  bool manage(std::shared_ptr<T> value, std::string_view name) {
    bool fresh = states_->manage(std::move(value));
    log_.push_back("state " + std::string(name) + (fresh ? "" : " (refused)"));
    return fresh;
  }
  Builder& on_drag_drop(DragDropListener listener);
  Builder& invoke_handler(InvokeHandler handler);
  Builder& setup(SetupHook hook);
  Builder& on_window_event(WindowEventListener listener);
  // The process's arguments as UTF-8 texts, the program path first.
  Builder& launch_args(std::vector<std::string> args);

  // Each registration, in order ("component single-instance", "state AppState", ...).
  const std::vector<std::string>& registrations() const { return log_; }

  // Initialises the components in their order; fails with the first component's error.
  util::Result<std::unique_ptr<App>> build(Context context);

 private:
  std::unique_ptr<Backend> backend_;
  std::vector<Component> components_;
  std::shared_ptr<StateRegistry> states_ = std::make_shared<StateRegistry>();
  DragDropListener drag_drop_;
  InvokeHandler invoke_;
  SetupHook setup_;
  WindowEventListener window_event_;
  std::vector<std::string> launch_args_;
  std::vector<std::string> log_;
};

bool is_valid_event_name(std::string_view event);

// The application as a thread that may outlive it holds it: the App while it lives, nothing once
// its destruction began. The App's destruction waits for a `with` that runs, so the App never
// goes away under one. Copies are cheap and share one anchor.
class AppHandle {
 public:
  // Runs `use` with the application; false, without running it, once the application is going.
  // Never waits for the application's destruction.
  bool with(const std::function<void(App&)>& use) const;

 private:
  friend class App;
  struct Anchor;
  explicit AppHandle(std::shared_ptr<Anchor> anchor) : anchor_(std::move(anchor)) {}
  std::shared_ptr<Anchor> anchor_;
};

class App {
 public:
  // Waits for the uses through handles in flight, then stops the runtime's jobs and lets go of
  // the managed state (services stop their threads), all before any part of the App goes.
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const Context& context() const { return context_; }
  // A handle for threads that may still run when the application ends.
  AppHandle handle() const { return AppHandle(anchor_); }
  std::vector<std::string> component_names() const;
  // The arguments the process was started with (program path first); empty when none were given.
  const std::vector<std::string>& launch_args() const { return launch_args_; }
  Runtime& runtime() { return runtime_; }

  // Managed state.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    return states_->manage(std::move(value));
  }
  template <class T>
  std::shared_ptr<T> state() const {
    return states_->get<T>();
  }

  // Runs the event loop on this thread: creates the declared windows, calls the setup hook once,
  // then delivers run events to `callback` until exit. Answers the exit code.
  int run_return(RunCallback callback);
  // Like run_return, then ends the process with the exit code (detached workers go with it).
  [[noreturn]] void run(RunCallback callback);
  // Thread-safe: asks the loop to end with `code` (ExitRequested, then Exit unless the run
  // callback prevented it).
  void exit(int code);
  // Thread-safe: the exit path with code 0; once the loop has ended (after the Exit event) the
  // backend starts the program again with its arguments. Later requests change nothing, and an
  // exit prevented now keeps the restart for the exit that ends the loop.
  void restart();
  bool restart_requested() const { return restart_requested_.load(); }
  // Thread-safe: `let_go` runs on the loop's thread once the loop has ended for a restart, right
  // before the new process starts, to free what the new process claims for itself (the
  // single-instance channel). Hooks run in the order they were added; without a restart, never.
  void before_relaunch(std::function<void()> let_go);
  // Thread-safe: `hook` runs on the loop's thread once the loop has ended, before any relaunch and
  // before the process ends; for what must still leave the process (an answer to the call that
  // ended it). Hooks run in the order they were added.
  void before_end(std::function<void()> hook);

  // The ids pages hold for back-end objects, every kind in one table ("plugin:resources|close").
  const std::shared_ptr<ResourceTable>& resources() const { return resources_; }

  // True on the event-loop thread while the loop runs.
  bool on_main_thread() const;
  // Thread-safe: queues `task` for the event-loop thread. When the loop ends without running it,
  // or has ended already, the task is let go unrun and `refused` (when given) runs instead: on the
  // loop's thread as it ends, or at once on the calling thread. Exactly one of the two runs.
  void run_on_main_thread(std::function<void()> task, std::function<void()> refused = {});

  // Windows. Thread-safe: off the event-loop thread they run there and wait for it. A failed
  // build that left a half-built window behind keeps it known (hidden), so it can be destroyed.
  util::Result<void> create_window(const WindowConfig& config);
  util::Result<void> show_window(const std::string& label);
  util::Result<void> hide_window(const std::string& label);
  util::Result<void> minimize_window(const std::string& label);
  util::Result<void> unminimize_window(const std::string& label);
  util::Result<void> focus_window(const std::string& label);
  util::Result<void> destroy_window(const std::string& label);
  util::Result<void> set_always_on_top(const std::string& label, bool on);
  // Asks the window to close: listeners of CloseRequested may prevent it, else it is destroyed.
  util::Result<void> request_close(const std::string& label);
  util::Result<void> set_position(const std::string& label, Point position);
  util::Result<void> set_size(const std::string& label, Size size);
  // Placement in physical pixels, as the platform has it now.
  util::Result<Point> outer_position(const std::string& label);
  util::Result<Size> outer_size(const std::string& label);
  util::Result<double> scale_factor(const std::string& label);
  // Moves or resizes the window with the pointer, from the button press in progress.
  util::Result<void> start_dragging(const std::string& label);
  util::Result<void> start_resize_dragging(const std::string& label, const std::string& direction);
  std::optional<WindowInfo> window(const std::string& label) const;
  std::vector<std::string> window_labels() const;

  // The desktop (thread-safe like the window operations). Monitors come primary first.
  std::vector<Monitor> monitors();
  std::optional<Point> cursor_position();
  // The monitor whose bounds contain the point (physical pixels); nothing when it is off every monitor.
  std::optional<Monitor> monitor_from_point(Point point);
  // The monitor that holds the centre of the window `label`; nothing when it is off every monitor.
  util::Result<std::optional<Monitor>> current_monitor(const std::string& label);
  // A notification sent in the name of the product (Context::product_name). `on_activated`, when
  // set, runs each time the user clicks it, on whatever thread the platform calls from; the
  // notification keeps it (and what it holds) until the platform drops the notification.
  util::Result<void> show_notification(const std::string& title, const std::string& body,
                                       NotificationActivated on_activated = {});
  // The platform's open dialog; components offer it as a service (see fw/desktop/dialogs.hpp).
  util::Result<PickedPaths> pick_paths(const PickOptions& options);
  // The local files on the clipboard that a page's paste names without giving them (thread-safe).
  util::Result<std::vector<std::string>> clipboard_file_paths();
  // The tray icon; "no tray host" when the desktop has none. The handlers run on the loop thread.
  // Components offer it as a service (see fw/desktop/tray.hpp).
  util::Result<void> create_tray(const TrayConfig& tray, TrayItemHandler on_item, TrayIconHandler on_icon = {});

  // Events (JSON payload text) to pages and back-end listeners. A page receives an event only
  // while it listens to it (page_listens); delivery to pages happens on the loop thread. Event
  // names hold only letters, digits, '-', '/', ':' and '_'.
  // `emit` reaches every listener of the event. `emit_to` addresses the window `label`: it
  // reaches the listeners whose target admits that label (event_target_matches), in the pages of
  // all windows and in the back-end, and succeeds also when no window has that label or no
  // listener matches (a closed window's label still reaches the listeners of any target).
  util::Result<void> emit(const std::string& event, const std::string& payload_json);
  util::Result<void> emit_to(const std::string& label, const std::string& event, const std::string& payload_json);
  // Back-end listeners hear events of any window unless `target` names one.
  std::size_t listen(const std::string& event, EventListener listener, EventTarget target = EventTarget::any());
  void unlisten(std::size_t id);

  // Framework commands: the built-in ones (app, event, window, webview) and components' own.
  void define_framework_command(const std::string& name, FrameworkCommand command);
  // Every webview's context menu goes through this filter once one is set (a component sets it).
  void set_context_menu_filter(ContextMenuFilter filter);
  ContextMenuFilter context_menu_filter() const;

  // Whether the page in `label` subscribed to `event` ("plugin:event|listen"); events reach
  // pages only then. A page that navigates starts without subscriptions.
  bool page_listens(const std::string& label, const std::string& event) const;
  void forget_page_listens(const std::string& label);

  // Entry points for backends (and tests): a page's call, a window event, a drop. Window events
  // and drops are handled on the loop thread; off it these wait for the loop.
  void dispatch_invoke(Invocation invocation);
  void dispatch_window_event(const WindowEvent& event);
  void dispatch_drag_drop(const DragDropEvent& event);

  // Test API: calls `command` as window `label` through the same path a page's call takes. A call
  // the loop does not take (it ended first, or had ended) is answered with a refusal.
  std::future<InvokeReply> invoke_as(std::string label, std::string command, InvokeBody body);

 private:
  friend class Builder;
  App(std::unique_ptr<Backend> backend, Context context, std::shared_ptr<StateRegistry> states);

  friend class LoopWaitsOn;

  // Runs `f` on the loop thread and answers its result; off it, waits for the loop.
  template <class F>
  auto on_main(F&& f) -> decltype(f());
  bool loop_running() const { return main_thread_.load() != std::thread::id{}; }
  bool loop_ended() const;
  struct Posted;
  // Lets go of a task the loop will not run, and tells whoever waits for it.
  static void refuse(Posted& posted);
  bool loop_waits_on(std::thread::id thread) const;
  util::Result<void> with_window(const std::string& label,
                                 const std::function<util::Result<void>(WindowInfo&)>& change);
  // Runs `query` on the loop thread once the window `label` is known to exist.
  template <class T, class F>
  util::Result<T> query_window(const std::string& label, F&& query);
  // Hands the event to the listening pages, on the loop thread: every page that listens to it
  // when `label` is empty, else those whose target admits `label`.
  void deliver_to_pages(std::optional<std::string> label, std::string event, std::string payload_json);
  // Whether the page of `page` listens to `event` with a target that admits `addressed` (any
  // target when it is empty).
  bool page_hears(const std::string& page, const std::string& event, const std::optional<std::string>& addressed) const;
  void dispatch_framework_command(Invocation& invocation);
  friend void install_builtin_framework_commands(App& app);
  friend void listen_page(App& app, const std::string& label, const std::string& event, bool on,
                          std::optional<EventTarget> target);

  std::shared_ptr<AppHandle::Anchor> anchor_;
  std::unique_ptr<Backend> backend_;
  Context context_;
  std::vector<std::string> launch_args_;
  std::shared_ptr<StateRegistry> states_;
  std::vector<Component> components_;
  DragDropListener drag_drop_;
  InvokeHandler invoke_;
  SetupHook setup_;
  WindowEventListener window_event_;
  RunCallback run_callback_;
  // Before the runtime: its jobs may still use resource ids while it winds down.
  std::shared_ptr<ResourceTable> resources_ = std::make_shared<ResourceTable>();
  Runtime runtime_;

  mutable std::mutex mutex_;  // windows_, listeners_, framework_commands_, page_listens_, loop_waits_on_
  std::map<std::string, WindowInfo> windows_;
  struct BackEndListener {
    std::string event;
    EventTarget target;
    EventListener listener;
  };
  std::map<std::size_t, BackEndListener> listeners_;
  std::size_t next_listener_ = 1;
  std::map<std::string, FrameworkCommand> framework_commands_;
  ContextMenuFilter context_menu_filter_;
  std::map<std::string, std::multiset<std::pair<std::string, EventTarget>>> page_listens_;  // label -> events
  std::multiset<std::thread::id> loop_waits_on_;                     // LoopWaitsOn scopes
  std::atomic<std::thread::id> main_thread_{};
  struct MainCall;
  mutable std::mutex main_calls_mutex_;  // the MainCalls in flight, posted_ and loop_ended_
  std::condition_variable main_calls_changed_;
  std::set<std::shared_ptr<Posted>> posted_;  // queued for the loop, not yet taken
  bool loop_ended_ = false;
  int exit_code_ = 0;
  std::atomic<bool> restart_requested_{false};
  std::vector<std::function<void()>> before_relaunch_;  // under mutex_
  std::vector<std::function<void()>> before_end_;       // under mutex_
};

// Declares, on the event-loop thread, that the loop blocks until `thread` has done something
// (joins it, waits for its answer). Meanwhile `on_main` from that thread is a deadlock; with
// debug assertions it panics with a clear message instead.
class LoopWaitsOn {
 public:
  LoopWaitsOn(App& app, std::thread::id thread);
  ~LoopWaitsOn();
  LoopWaitsOn(const LoopWaitsOn&) = delete;
  LoopWaitsOn& operator=(const LoopWaitsOn&) = delete;

 private:
  App& app_;
  std::thread::id thread_;
};

}  // namespace ruva::fw
