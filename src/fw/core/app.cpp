/*
 * Assembles the application, runs its event loop and carries work from other threads to the loop
 * thread. The builder hands its parts to the App and initialises the components; `run_return` then
 * creates the windows, runs setup and settles whatever the loop left unrun. Window operations go
 * through `on_main`, which runs them inline, queues them and waits, or refuses them, depending on
 * the thread and on the state of the loop. `mutex_` guards the window and listener tables,
 * `main_calls_mutex_` the queue of tasks. Neither is held while a backend call, listener or hook
 * runs, since those may call back into the App.
 */
#include "fw/core/app.hpp"

#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <set>
#include <type_traits>

#include "util/debug_assert.hpp"
#include "util/panic.hpp"

namespace ruva::fw {

Builder::Builder(std::unique_ptr<Backend> backend) : backend_(std::move(backend)) {}

Builder& Builder::component(Component c) {
  // The name is read before the component is moved into the list on the next line.
  log_.push_back("component " + c.name);
  components_.push_back(std::move(c));
  return *this;
}

Builder& Builder::on_drag_drop(DragDropListener listener) {
  log_.push_back("drag-drop listener");
  drag_drop_ = std::move(listener);
  return *this;
}

Builder& Builder::invoke_handler(InvokeHandler handler) {
  log_.push_back("invoke handler");
  invoke_ = std::move(handler);
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  log_.push_back("setup hook");
  setup_ = std::move(hook);
  return *this;
}

Builder& Builder::on_window_event(WindowEventListener listener) {
  log_.push_back("window-event listener");
  window_event_ = std::move(listener);
  return *this;
}

Builder& Builder::launch_args(std::vector<std::string> args) {
  // Unlike the other setters, this one leaves no entry in the registration log.
  launch_args_ = std::move(args);
  return *this;
}

util::Result<std::unique_ptr<App>> Builder::build(Context context) {
  // The backend is moved out by the first build, so a null pointer marks a spent builder. A second
  // call stops here before it can move out the other, already emptied, parts.
  if (!backend_) return util::fail("the builder was already used");
  // The state registry is shared with the builder rather than moved, so a value managed through
  // either one is seen by both.
  std::unique_ptr<App> app(new App(std::move(backend_), std::move(context), states_));
  app->drag_drop_ = std::move(drag_drop_);
  app->invoke_ = std::move(invoke_);
  app->setup_ = std::move(setup_);
  app->window_event_ = std::move(window_event_);
  app->components_ = std::move(components_);
  app->launch_args_ = std::move(launch_args_);
  install_builtin_framework_commands(*app);
  app->backend_->attach(*app);
  // Components start after the built-in commands are installed and the backend is attached, so an
  // `init` can count on both. The first failure ends the build: later components are not
  // initialised, and the App made so far is destroyed on return.
  for (auto& c : app->components_) {
    if (!c.init) continue;
    if (auto r = c.init(*app); !r) return util::fail("component " + c.name + ": " + r.error());
  }
  return app;
}

// Counts the uses in flight rather than holding a reader-writer lock: a use that reaches `with`
// again while the App goes gets a plain "gone" instead of waiting behind the destructor, and the
// Windows build's reader-writer lock is never given back to the system.
struct AppHandle::Anchor {
  // Guards `app` and `uses` together, so a use is either counted before the App goes or finds
  // `app` null.
  std::mutex mutex;
  std::condition_variable released;
  // Set at the end of the App's constructor and null again from the start of its destructor.
  App* app = nullptr;
  std::size_t uses = 0;
};

bool AppHandle::with(const std::function<void(App&)>& use) const {
  App* app;
  {
    // Held only to check and count. Keeping it while `use` runs would deadlock a nested `with` on
    // the same thread.
    std::lock_guard g(anchor_->mutex);
    if (!anchor_->app) return false;
    app = anchor_->app;
    ++anchor_->uses;
  }
  // Gives the count back in a destructor, so a `use` that throws does not leave the App's
  // destructor waiting forever.
  struct Release {
    Anchor& anchor;
    ~Release() {
      std::lock_guard g(anchor.mutex);
      if (--anchor.uses == 0) anchor.released.notify_all();
    }
  } release{*anchor_};
  use(*app);
  return true;
}

App::App(std::unique_ptr<Backend> backend, Context context, std::shared_ptr<StateRegistry> states)
    : anchor_(std::make_shared<AppHandle::Anchor>()),
      backend_(std::move(backend)),
      context_(std::move(context)),
      states_(std::move(states)) {
  anchor_->app = this;
}

App::~App() {
  // No new use through a handle from here on; those in flight end first.
  {
    std::unique_lock lock(anchor_->mutex);
    anchor_->app = nullptr;
    // Destroying the App from inside a `with` would never get past this wait, because that use
    // cannot end before the destructor does.
    anchor_->released.wait(lock, [&] { return anchor_->uses == 0; });
  }
  // Then everything that reaches into the App stops while all of it is still there: the
  // runtime's jobs, then the managed services, which stop their own threads as they go.
  runtime_.shutdown();
  // Cleared explicitly because the builder may still share the registry; dropping this pointer
  // alone would then leave the services running.
  states_->clear();
}

std::vector<std::string> App::component_names() const {
  std::vector<std::string> names;
  for (auto& c : components_) names.push_back(c.name);
  return names;
}

// Outside a run `main_thread_` holds the empty id, which equals no running thread's id, so the
// answer is then false on every thread.
bool App::on_main_thread() const { return main_thread_.load() == std::this_thread::get_id(); }

namespace {
// What a call the ended loop no longer takes is told.
constexpr const char* kProgramEnding = "the program is ending";
}  // namespace

// A task handed to the loop thread. Whoever takes it from `posted_` first settles it: the loop's
// turn runs the task, the loop's end runs `refused` (tasks left in an ended loop never run, and
// whoever waits for one must hear so).
struct App::Posted {
  std::function<void()> task;
  std::function<void()> refused;
};

void App::run_on_main_thread(std::function<void()> task, std::function<void()> refused) {
  auto posted = std::make_shared<Posted>(Posted{std::move(task), std::move(refused)});
  bool queued;
  {
    // The flag is read and the task inserted under one lock. The loop's end sets the flag and
    // takes the queue under the same lock, so a task is either seen there or refused here, never
    // lost between the two.
    std::lock_guard g(main_calls_mutex_);
    queued = !loop_ended_;
    if (queued) posted_.insert(posted);
  }
  // Refused after the lock is released: the `refused` given by `on_main` takes the same mutex,
  // which is not recursive.
  if (!queued) return refuse(*posted);
  backend_->post([this, posted] {
    {
      std::lock_guard g(main_calls_mutex_);
      if (posted_.erase(posted) == 0) return;  // refused at the loop's end
    }
    // Moved to a local so that what the task captured goes at the end of this turn, even if
    // something else still holds `posted`.
    auto task = std::move(posted->task);
    // The call was taken, so the refusal can no longer run; what it holds is let go before the
    // task starts.
    posted->refused = nullptr;
    task();
  });
}

void App::refuse(Posted& posted) {
  posted.task = nullptr;  // what it holds goes now: a channel's sender, a reply's promise
  if (auto refused = std::move(posted.refused)) refused();
}

// One hand-over of a waiting call to the loop thread: run there, or refused by the loop's end.
struct App::MainCall {
  // The flags and `failure` are read and written under `main_calls_mutex_`. The caller and both
  // closures share the object, so it outlives whichever finishes first.
  bool done = false;
  bool refused = false;
  std::exception_ptr failure;
};

namespace {
// Tells at compile time whether an operation answers a `util::Result`, and so whether a refusal
// can be reported as an error.
template <class R>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<util::Result<T>> : std::true_type {};

// What a call the ended loop no longer takes answers: the refusal where the operation answers
// failures, else nothing (no monitors, no cursor; a window event nobody hears).
template <class R>
R refused_after_loop() {
  // An operation that answers neither a Result nor void needs a default-constructible type: a
  // vector comes back empty, an optional without a value.
  if constexpr (IsResult<R>::value)
    return util::fail(kProgramEnding);
  else if constexpr (!std::is_void_v<R>)
    return R{};
}

// Where a call off the loop thread goes. Once the loop has ended, its thread alone reaches the
// backend (the exit callback runs there, then the toolkit is let go): others are refused.
enum class Hop { Here, Post, Refuse };
// The order of the tests matters. The loop thread is asked about first, so the exit callback still
// works inline after the loop has ended: (true, true, true) gives Here, while (false, true, true)
// gives Refuse. Before any run, (false, false, false) gives Here on the calling thread.
Hop hop_for(bool on_loop_thread, bool loop_ended, bool loop_running) {
  if (on_loop_thread) return Hop::Here;
  if (loop_ended) return Hop::Refuse;
  return loop_running ? Hop::Post : Hop::Here;  // before the loop there is no one to hand over to
}
}  // namespace

bool App::loop_ended() const {
  // Takes `main_calls_mutex_`, so it must not be called with that lock held.
  std::lock_guard g(main_calls_mutex_);
  return loop_ended_;
}

template <class F>
auto App::on_main(F&& f) -> decltype(f()) {
  using R = decltype(f());
  // Callers must not hold `mutex_`, because many of the operations passed in lock it themselves.
  // The loop may also end right after this decision; the refusal closure below covers that case,
  // so the wait still ends.
  switch (hop_for(on_main_thread(), loop_ended(), loop_running())) {
    case Hop::Here: return f();
    case Hop::Refuse: return refused_after_loop<R>();
    case Hop::Post: break;
  }
  RUVA_DEBUG_ASSERT(!loop_waits_on(std::this_thread::get_id()),
                    "on_main was called from a thread the event-loop thread is waiting on; both would wait forever");
  auto call = std::make_shared<MainCall>();
  std::optional<std::conditional_t<std::is_void_v<R>, bool, R>> value;
  // Touches the caller's frame only when the loop took the call, while the caller still waits.
  run_on_main_thread(
      [this, call, &f, &value] {
        std::exception_ptr failure;
        try {
          if constexpr (std::is_void_v<R>) {
            f();
            value.emplace(true);
          } else {
            value.emplace(f());
          }
        } catch (...) {
          // Kept for the caller, so that the exception does not unwind through the backend's loop.
          failure = std::current_exception();
        }
        // Marking the call done comes last: from then on the caller may return, and `f` and
        // `value` go with its frame. Only the shared `call` and the App's own members are touched
        // after this.
        std::lock_guard g(main_calls_mutex_);
        call->failure = failure;
        call->done = true;
        // All waiting callers share one condition variable and each checks its own call; waking
        // just one could wake the wrong caller and leave the right one asleep.
        main_calls_changed_.notify_all();
      },
      [this, call] {
        std::lock_guard g(main_calls_mutex_);
        call->refused = true;
        main_calls_changed_.notify_all();
      });
  std::unique_lock lock(main_calls_mutex_);
  main_calls_changed_.wait(lock, [&] { return call->done || call->refused; });
  if (call->refused) return refused_after_loop<R>();
  lock.unlock();
  // A failure on the loop thread ends the caller's operation, where it belongs.
  if (call->failure) std::rethrow_exception(call->failure);
  // `value` is filled here: the call is done and left no failure, so its `emplace` ran.
  if constexpr (!std::is_void_v<R>) return std::move(*value);
}

int App::run_return(RunCallback callback) {
  run_callback_ = std::move(callback);
  {
    std::lock_guard g(main_calls_mutex_);
    // Reset so that a later run takes tasks again after an earlier loop has ended.
    loop_ended_ = false;
  }
  // Stored before the backend runs, so that windows created in the start callback are built inline
  // instead of being posted to a loop that is busy starting.
  main_thread_.store(std::this_thread::get_id());
  backend_->run([this] {
    // The declared windows come first, then setup, then Ready, so the setup hook and the run
    // callback find the windows in place. A failure in either of the first two steps ends the
    // program.
    for (const auto& w : context_.windows) {
      if (auto r = create_window(w); !r) util::panic("failed to create window `" + w.label + "`: " + r.error());
    }
    if (setup_) {
      if (auto r = setup_(*this); !r) util::panic("error while running setup hook: " + r.error());
    }
    if (run_callback_) run_callback_(*this, RunEvent{RunEventKind::Ready});
  });
  // From here the loop takes no task: whoever waits for it, or calls in later from another
  // thread, is refused, so only this thread touches the toolkit while the exit runs and lets it go.
  std::set<std::shared_ptr<Posted>> refused;
  {
    std::lock_guard g(main_calls_mutex_);
    loop_ended_ = true;
    refused.swap(posted_);
  }
  // Runs without the lock, which the waiting callers' refusals take to set their flag.
  for (const auto& posted : refused) refuse(*posted);
  // `main_thread_` is still set here, so window operations made by the Exit callback run inline.
  if (run_callback_) run_callback_(*this, RunEvent{RunEventKind::Exit, exit_code_});
  // From here even this thread counts as outside the loop: a window operation called from one of
  // the hooks below is refused.
  main_thread_.store(std::thread::id{});
  std::vector<std::function<void()>> ending;
  {
    std::lock_guard g(mutex_);
    // Taken out under the lock and run without it, so a hook may itself call methods that lock
    // `mutex_`. A hook added while these run is not part of this pass.
    ending.swap(before_end_);
  }
  for (auto& hook : ending) hook();
  if (restart_requested_) {
    std::vector<std::function<void()>> let_go;
    {
      std::lock_guard g(mutex_);
      let_go.swap(before_relaunch_);
    }
    for (auto& hook : let_go) hook();
    backend_->relaunch();
  }
  return exit_code_;
}

void App::run(RunCallback callback) {
  int code = run_return(std::move(callback));
  // `_Exit` runs no destructors or exit handlers and need not flush streams, so buffered output is
  // written first. The App's destructor does not run on this path either.
  std::fflush(nullptr);
  std::_Exit(code);
}

void App::exit(int code) {
  // Always queued, even from the loop thread, so the call returns before the exit is decided. No
  // refusal is given: once the loop has ended, the request is dropped silently.
  run_on_main_thread([this, code] {
    RunEvent requested{RunEventKind::ExitRequested, code};
    if (run_callback_) run_callback_(*this, requested);
    // A prevented exit leaves `exit_code_` as it was and the loop running.
    if (*requested.exit_prevented) return;
    exit_code_ = code;
    backend_->quit();
  });
}

namespace {
util::Result<void> check_icon(const std::optional<WindowIcon>& icon) {
  if (!icon) return {};
  // Four bytes per pixel: a 32x32 icon needs 32 * 32 * 4 = 4096 bytes. The width is widened first
  // so that the product is computed as `std::size_t`.
  auto expected = std::size_t{icon->width} * icon->height * 4;
  // Zero sides need their own test: a 0x16 icon with no bytes expects 0 and has 0, so the size
  // comparison alone would accept it.
  if (icon->width == 0 || icon->height == 0 || icon->rgba.size() != expected)
    return util::fail("invalid window icon: " + std::to_string(icon->width) + "x" + std::to_string(icon->height) +
                      " pixels need " + std::to_string(expected) + " RGBA bytes, got " +
                      std::to_string(icon->rgba.size()));
  return {};
}
}  // namespace

void App::restart() {
  // Testing and setting in one step lets just one of several simultaneous requests go on to
  // `exit`.
  if (restart_requested_.exchange(true)) return;
  exit(0);
}

void App::before_relaunch(std::function<void()> let_go) {
  std::lock_guard g(mutex_);
  before_relaunch_.push_back(std::move(let_go));
}

void App::before_end(std::function<void()> hook) {
  std::lock_guard g(mutex_);
  before_end_.push_back(std::move(hook));
}

util::Result<void> App::create_window(const WindowConfig& config) {
  // Checked on the calling thread, so a bad icon fails without a hop to the loop.
  RUVA_TRY(check_icon(config.icon));
  return on_main([&]() -> util::Result<void> {
    {
      std::lock_guard g(mutex_);
      if (windows_.contains(config.label)) return util::fail("a window with label `" + config.label + "` already exists");
    }
    auto built = backend_->create_window(config);
    bool exists = built || backend_->has_window(config.label);
    if (exists) {
      std::lock_guard g(mutex_);
      // After a failed build that left a window behind, `visible` is false whatever the config
      // asked for, and the caller still gets the build's error.
      windows_[config.label] = WindowInfo{config, built && config.visible, false, config.always_on_top};
    }
    return built;
  });
}

util::Result<void> App::with_window(const std::string& label,
                                    const std::function<util::Result<void>(WindowInfo&)>& change) {
  return on_main([&]() -> util::Result<void> {
    std::unique_lock lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return util::fail("window not found: " + label);
    // The change works on a copy. If it fails, the copy is dropped and the recorded state stays as
    // it was.
    WindowInfo info = it->second;
    lock.unlock();
    RUVA_TRY(change(info));  // platform call without our lock: it may deliver events synchronously
    lock.lock();
    // Looked up again because the window may have been destroyed during the platform call; writing
    // through the old iterator would then be invalid, and inserting would bring a dead window
    // back.
    if (auto again = windows_.find(label); again != windows_.end()) again->second = info;
    return {};
  });
}

util::Result<void> App::show_window(const std::string& label) {
  return with_window(label, [&](WindowInfo& w) -> util::Result<void> {
    RUVA_TRY(backend_->show_window(label));
    w.visible = true;
    // Showing also ends the minimized state, whereas `unminimize_window` leaves `visible` alone.
    w.minimized = false;
    return {};
  });
}

util::Result<void> App::hide_window(const std::string& label) {
  return with_window(label, [&](WindowInfo& w) -> util::Result<void> {
    RUVA_TRY(backend_->hide_window(label));
    w.visible = false;
    return {};
  });
}

util::Result<void> App::minimize_window(const std::string& label) {
  return with_window(label, [&](WindowInfo& w) -> util::Result<void> {
    RUVA_TRY(backend_->minimize_window(label));
    w.minimized = true;
    return {};
  });
}

util::Result<void> App::unminimize_window(const std::string& label) {
  return with_window(label, [&](WindowInfo& w) -> util::Result<void> {
    RUVA_TRY(backend_->unminimize_window(label));
    w.minimized = false;
    return {};
  });
}

util::Result<void> App::focus_window(const std::string& label) {
  return with_window(label, [&](WindowInfo&) { return backend_->focus_window(label); });
}

util::Result<void> App::set_always_on_top(const std::string& label, bool on) {
  return with_window(label, [&](WindowInfo& w) -> util::Result<void> {
    RUVA_TRY(backend_->set_always_on_top(label, on));
    w.always_on_top = on;
    return {};
  });
}

util::Result<void> App::destroy_window(const std::string& label) {
  return on_main([&]() -> util::Result<void> {
    if (!window(label)) return util::fail("window not found: " + label);
    RUVA_TRY(backend_->destroy_window(label));
    {
      // The record goes before the event is sent, so a listener of Destroyed no longer finds the
      // window and may create a new one with the same label.
      std::lock_guard g(mutex_);
      windows_.erase(label);
    }
    // Without this, a later window with the same label would inherit the old page's subscriptions.
    forget_page_listens(label);
    dispatch_window_event(WindowEvent{label, WindowEventKind::Destroyed});
    return {};
  });
}

util::Result<void> App::request_close(const std::string& label) {
  return on_main([&]() -> util::Result<void> {
    if (!window(label)) return util::fail("window not found: " + label);
    WindowEvent event{label, WindowEventKind::CloseRequested};
    dispatch_window_event(event);
    // A prevented close counts as success, so the caller cannot tell from the result whether the
    // window went.
    if (*event.close_prevented) return {};
    // Already on the loop thread, so this runs inline. If a listener destroyed the window itself,
    // the answer is "window not found".
    return destroy_window(label);
  });
}

util::Result<void> App::set_position(const std::string& label, Point position) {
  return with_window(label, [&](WindowInfo&) { return backend_->set_position(label, position); });
}

util::Result<void> App::set_size(const std::string& label, Size size) {
  return with_window(label, [&](WindowInfo&) { return backend_->set_size(label, size); });
}

template <class T, class F>
util::Result<T> App::query_window(const std::string& label, F&& query) {
  return on_main([&]() -> util::Result<T> {
    // Checked inside the hop, next to the query, so that no other task on the loop can destroy the
    // window in between.
    if (!window(label)) return util::fail("window not found: " + label);
    if constexpr (std::is_void_v<T>) {
      query();
      return {};
    } else {
      return query();
    }
  });
}

util::Result<Point> App::outer_position(const std::string& label) {
  return query_window<Point>(label, [&] { return backend_->outer_position(label); });
}

util::Result<Size> App::outer_size(const std::string& label) {
  return query_window<Size>(label, [&] { return backend_->outer_size(label); });
}

util::Result<double> App::scale_factor(const std::string& label) {
  return query_window<double>(label, [&] { return backend_->scale_factor(label); });
}

util::Result<void> App::start_dragging(const std::string& label) {
  return query_window<void>(label, [&] { backend_->start_dragging(label); });
}

util::Result<void> App::start_resize_dragging(const std::string& label, const std::string& direction) {
  return query_window<void>(label, [&] { backend_->start_resize_dragging(label, direction); });
}

std::vector<Monitor> App::monitors() {
  return on_main([&] { return backend_->monitors(); });
}

std::optional<Point> App::cursor_position() {
  return on_main([&] { return backend_->cursor_position(); });
}

namespace {
bool contains(const Rect& r, Point p) {
  // The right and bottom edges are excluded: with monitors at x 0 and x 1920, each 1920 wide, a
  // point at x 1920 belongs to the second one only.
  return p.x >= r.x && p.x < r.x + r.width && p.y >= r.y && p.y < r.y + r.height;
}
}  // namespace

std::optional<Monitor> App::monitor_from_point(Point point) {
  // The first match wins where bounds overlap, as with mirrored monitors.
  for (auto& m : monitors())
    if (contains(m.bounds, point)) return m;
  return std::nullopt;
}

util::Result<std::optional<Monitor>> App::current_monitor(const std::string& label) {
  auto position = RUVA_TRY(outer_position(label));
  auto size = RUVA_TRY(outer_size(label));
  // A window at (1800, 100) of size 400x300 has its centre at (2000, 250), so it counts as on the
  // monitor to the right of a 1920-wide one although its left edge is not.
  return monitor_from_point(Point{position.x + size.width / 2, position.y + size.height / 2});
}

util::Result<void> App::show_notification(const std::string& title, const std::string& body,
                                          NotificationActivated on_activated) {
  Notification notification{context_.product_name, title, body, std::move(on_activated)};
  return on_main([&] { return backend_->show_notification(notification); });
}

util::Result<PickedPaths> App::pick_paths(const PickOptions& options) {
  return on_main([&] { return backend_->pick_paths(options); });
}

util::Result<std::vector<std::string>> App::clipboard_file_paths() {
  return on_main([&] { return backend_->clipboard_file_paths(); });
}

util::Result<void> App::create_tray(const TrayConfig& tray, TrayItemHandler on_item, TrayIconHandler on_icon) {
  // The handlers can be moved from this frame because `on_main` waits for the closure to finish.
  return on_main([&] { return backend_->create_tray(tray, std::move(on_item), std::move(on_icon)); });
}

std::optional<WindowInfo> App::window(const std::string& label) const {
  // Answers a copy from the App's own table without a hop to the loop, so it works from any thread
  // but must not be called with `mutex_` held.
  std::lock_guard g(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> App::window_labels() const {
  std::lock_guard g(mutex_);
  std::vector<std::string> labels;
  for (auto& [label, _] : windows_) labels.push_back(label);
  return labels;
}

bool is_valid_event_name(std::string_view event) {
  if (event.empty()) return false;
  for (char c : event) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
              c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

namespace {
util::Result<void> check_event_name(const std::string& event) {
  if (is_valid_event_name(event)) return {};
  return util::fail("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
}
}  // namespace

void App::deliver_to_pages(std::optional<std::string> label, std::string event, std::string payload_json) {
  auto deliver = [this, label = std::move(label), event = std::move(event), payload = std::move(payload_json)] {
    // Labels and subscriptions are read when the closure runs, not when the event was emitted.
    // Each window is looked up again because delivering to one page may close another.
    for (const auto& page : window_labels())
      if (window(page) && page_hears(page, event, label)) backend_->deliver_event(page, event, payload);
  };
  // Nobody waits for an event: off the loop thread it is queued there; after the loop, dropped.
  switch (hop_for(on_main_thread(), loop_ended(), loop_running())) {
    case Hop::Here: return deliver();
    case Hop::Post: return run_on_main_thread(std::move(deliver));
    case Hop::Refuse: return;
  }
}

util::Result<void> App::emit(const std::string& event, const std::string& payload_json) {
  RUVA_TRY(check_event_name(event));
  deliver_to_pages(std::nullopt, event, payload_json);
  // The matching listeners are copied and called without the lock, so they may call `listen`,
  // `unlisten` or `emit`. One removed after the copy is made still hears this event.
  std::vector<EventListener> targets;
  {
    std::lock_guard g(mutex_);
    for (auto& [id, entry] : listeners_)
      if (entry.event == event) targets.push_back(entry.listener);
  }
  for (auto& l : targets) l(payload_json);
  return {};
}

util::Result<void> App::emit_to(const std::string& label, const std::string& event, const std::string& payload_json) {
  RUVA_TRY(check_event_name(event));
  // An error from the backend ends the call before a page or a listener has heard the event.
  RUVA_TRY(backend_->accept_event(label, event));
  deliver_to_pages(label, event, payload_json);
  std::vector<EventListener> targets;
  {
    std::lock_guard g(mutex_);
    for (auto& [id, entry] : listeners_)
      if (entry.event == event && event_target_matches(entry.target, label)) targets.push_back(entry.listener);
  }
  for (auto& l : targets) l(payload_json);
  return {};
}

std::size_t App::listen(const std::string& event, EventListener listener, EventTarget target) {
  std::lock_guard g(mutex_);
  // Ids start at 1 and are not reused after `unlisten`. As the map is ordered by id, listeners are
  // called in the order they were added.
  auto id = next_listener_++;
  listeners_.emplace(id, BackEndListener{event, std::move(target), std::move(listener)});
  return id;
}

void App::unlisten(std::size_t id) {
  std::lock_guard g(mutex_);
  listeners_.erase(id);
}

void App::define_framework_command(const std::string& name, FrameworkCommand command) {
  std::lock_guard g(mutex_);
  // A later definition under the same name replaces the earlier one.
  framework_commands_[name] = std::move(command);
}

void App::set_context_menu_filter(ContextMenuFilter filter) {
  std::lock_guard g(mutex_);
  context_menu_filter_ = std::move(filter);
}

ContextMenuFilter App::context_menu_filter() const {
  std::lock_guard g(mutex_);
  return context_menu_filter_;
}

bool App::page_listens(const std::string& label, const std::string& event) const {
  return page_hears(label, event, std::nullopt);
}

bool App::page_hears(const std::string& page, const std::string& event,
                     const std::optional<std::string>& addressed) const {
  std::lock_guard g(mutex_);
  auto it = page_listens_.find(page);
  if (it == page_listens_.end()) return false;
  // Entries are ordered by event, then target, so one event's entries lie side by side. Starting
  // at `any()` finds them all only as long as that target sorts before the others.
  for (auto entry = it->second.lower_bound({event, EventTarget::any()});
       entry != it->second.end() && entry->first == event; ++entry)
    if (!addressed || event_target_matches(entry->second, *addressed)) return true;
  return false;
}

void App::forget_page_listens(const std::string& label) {
  std::lock_guard g(mutex_);
  page_listens_.erase(label);
}

void App::dispatch_invoke(Invocation invocation) {
  // Names with the framework prefix never reach the application's handler, even when no such
  // command exists. This method does not hop, so it must be called on the loop thread.
  if (invocation.command.starts_with(kFrameworkCommandPrefix)) return dispatch_framework_command(invocation);
  // The call is rejected here when there is no handler or it answers false; after true, replying
  // is up to the handler.
  if (!invoke_ || !invoke_(*this, invocation)) invocation.responder.reject("command " + invocation.command + " not found");
}

void App::dispatch_window_event(const WindowEvent& event) {
  // The pages are told first, then the window listener, then the run callback. Off the loop thread
  // the caller waits for all of it, which lets `request_close` read `close_prevented` right after
  // dispatching.
  on_main([&] {
    // The pages learn of their own window's focus changes through these two events.
    if (event.kind == WindowEventKind::Focused) deliver_to_pages(event.label, kFocusEvent, "null");
    if (event.kind == WindowEventKind::Unfocused) deliver_to_pages(event.label, kBlurEvent, "null");
    if (window_event_) window_event_(*this, event);
    if (run_callback_) run_callback_(*this, RunEvent{RunEventKind::WindowEvent, 0, event});
  });
}

void App::dispatch_drag_drop(const DragDropEvent& event) {
  on_main([&] {
    if (drag_drop_) drag_drop_(*this, event);
  });
}

std::future<InvokeReply> App::invoke_as(std::string label, std::string command, InvokeBody body) {
  // Shared because the responder can be copied, as is done below, while a promise can only be
  // moved.
  auto promise = std::make_shared<std::promise<InvokeReply>>();
  auto future = promise->get_future();
  Invocation call{std::move(label), std::move(command), std::move(body),
                  Responder([promise](InvokeReply reply) { promise->set_value(std::move(reply)); })};
  switch (hop_for(on_main_thread(), loop_ended(), loop_running())) {
    case Hop::Here: dispatch_invoke(std::move(call)); return future;
    case Hop::Refuse: call.responder.reject(kProgramEnding); return future;
    case Hop::Post: break;
  }
  // Copied before `call` is moved into the task, so that the refusal can still answer the future.
  auto responder = call.responder;
  run_on_main_thread([this, call = std::move(call)]() mutable { dispatch_invoke(std::move(call)); },
                     [responder] { responder.reject(kProgramEnding); });
  return future;
}

bool App::loop_waits_on(std::thread::id thread) const {
  std::lock_guard g(mutex_);
  return loop_waits_on_.contains(thread);
}

LoopWaitsOn::LoopWaitsOn(App& app, std::thread::id thread) : app_(app), thread_(thread) {
  std::lock_guard g(app_.mutex_);
  app_.loop_waits_on_.insert(thread_);
}

LoopWaitsOn::~LoopWaitsOn() {
  std::lock_guard g(app_.mutex_);
  // Erases through the iterator to remove a single entry. Erasing by value would drop every entry
  // for the thread and end an enclosing scope for it too early.
  app_.loop_waits_on_.erase(app_.loop_waits_on_.find(thread_));
}

}  // namespace ruva::fw
