// The COM method of the shell selection: a short-lived single-threaded-apartment thread asks
// the shell for the target's folder view and its selected items, while the caller waits 150 ms.
// GCC 12 warns, wrongly, that moving a reply (a variant holding a vector) out of the channel's
// queue may read it uninitialised; the value is always constructed before it is queued.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "capture/shell_selection.hpp"
#include "input/foreground.hpp"
#include "system/diagnostics/diagnostics.hpp"
#include "util/clock.hpp"
#include "util/thread.hpp"
#include "util/utf.hpp"
#include "util/wtf8.hpp"
#include "win32/com.hpp"
#include "win32/shell_views.hpp"
#include "win32/window_manager.hpp"

namespace ruva::capture {

namespace diagnostics = system::diagnostics;

namespace {

constexpr std::chrono::milliseconds kWorkerWait{150};

std::atomic<bool> in_flight{false};

// The in-flight flag as the worker's job owns it: cleared when the job ends, and also when the
// job is dropped because its thread never started.
class InFlightClaim {
 public:
  InFlightClaim() = default;
  InFlightClaim(const InFlightClaim&) = delete;
  InFlightClaim& operator=(const InFlightClaim&) = delete;
  ~InFlightClaim() { release(); }
  void release() {
    if (!released_) in_flight = false;
    released_ = true;
  }

 private:
  bool released_ = false;
};

// One COM reference, released when it goes.
class ComRef {
 public:
  ComRef() = default;
  ComRef(ComRef&& other) noexcept : object_(std::exchange(other.object_, 0)) {}
  ComRef& operator=(ComRef&& other) noexcept {
    if (this != &other) {
      reset();
      object_ = std::exchange(other.object_, 0);
    }
    return *this;
  }
  ComRef(const ComRef&) = delete;
  ~ComRef() { reset(); }

  win32::ComObject get() const { return object_; }
  win32::ComObject* out() {
    reset();
    return &object_;
  }
  explicit operator bool() const { return object_ != 0; }

 private:
  void reset() {
    if (object_) win32::shell_views().ShellObject_Release(object_);
    object_ = 0;
  }
  win32::ComObject object_ = 0;
};

// The apartment the worker entered, left at the end unless it was entered in the other mode.
class Apartment {
 public:
  explicit Apartment(win32::HRESULT hr) : hr_(hr) {}
  Apartment(const Apartment&) = delete;
  Apartment& operator=(const Apartment&) = delete;
  ~Apartment() {
    if (hr_ == win32::kS_OK || hr_ == win32::kS_FALSE) win32::com().CoUninitialize();
  }
  bool usable() const { return win32::succeeded(hr_) || hr_ == win32::kRPC_E_CHANGED_MODE; }

 private:
  win32::HRESULT hr_;
};

// The active shell view of a ShellWindows entry (its top-level browser's), or none.
std::optional<ComRef> shell_view_of(win32::ComObject dispatch) {
  auto& shell = win32::shell_views();
  ComRef provider;
  if (win32::failed(shell.IUnknown_QueryInterface(dispatch, win32::ShellInterface::IServiceProvider, provider.out())) ||
      !provider)
    return std::nullopt;
  ComRef browser;
  if (win32::failed(shell.IServiceProvider_QueryService_TopLevelBrowser(
          provider.get(), win32::ShellInterface::IShellBrowser, browser.out())) ||
      !browser)
    return std::nullopt;
  ComRef view;
  if (win32::failed(shell.IShellBrowser_QueryActiveShellView(browser.get(), view.out())) || !view) return std::nullopt;
  return view;
}

// The keyboard focus of the target's GUI thread, when known.
win32::HWND focus_of(win32::HWND target) {
  auto& windows = win32::window_manager();
  win32::DWORD thread = windows.GetWindowThreadProcessId(target, nullptr);
  if (thread == 0) return 0;
  win32::GUITHREADINFO info;
  info.cbSize = win32::kGuiThreadInfoSize;
  if (!windows.GetGUIThreadInfo(thread, &info)) return 0;
  return info.hwndFocus;
}

// The one view of `target` among the open tabs and panes: the one holding the focus, else the
// one visible.
std::variant<ComRef, ShellSelectionStatus> choose_window_view(win32::ComObject shell_windows, win32::HWND target) {
  auto& shell = win32::shell_views();
  win32::LONG count = 0;
  if (win32::failed(shell.IShellWindows_get_Count(shell_windows, &count))) return ShellSelectionStatus::ComFailed;
  win32::HWND focus = focus_of(target);

  struct Candidate {
    ComRef view;
    bool has_focus;
    bool visible;
  };
  std::vector<Candidate> candidates;
  for (win32::LONG index = 0; index < count; ++index) {
    ComRef dispatch;
    if (win32::failed(shell.IShellWindows_Item(shell_windows, index, dispatch.out())) || !dispatch) continue;
    auto view = shell_view_of(dispatch.get());
    if (!view) continue;
    win32::HWND window = 0;
    if (win32::failed(shell.IShellView_GetWindow(view->get(), &window)) || !window) continue;
    if (shell.GetAncestor(window, win32::kGA_ROOT) != target) continue;  // another window's view: released here
    bool has_focus = focus != 0 && (focus == window || shell.IsChild(window, focus));
    bool visible = win32::window_manager().IsWindowVisible(window) != win32::kFALSE;
    candidates.push_back({std::move(*view), has_focus, visible});
  }

  auto single = [&](auto matches) -> std::optional<std::ptrdiff_t> {
    auto n = std::count_if(candidates.begin(), candidates.end(), matches);
    if (n == 0) return std::nullopt;
    if (n > 1) return -1;
    return std::find_if(candidates.begin(), candidates.end(), matches) - candidates.begin();
  };
  auto chosen = single([](const Candidate& c) { return c.has_focus; });
  if (!chosen) chosen = single([](const Candidate& c) { return c.visible; });
  if (!chosen || *chosen < 0) return ShellSelectionStatus::AmbiguousView;
  return std::move(candidates[static_cast<std::size_t>(*chosen)].view);
}

// The file-system paths of the view's first 10 selected items.
ShellWorkerReply selected_paths(win32::ComObject view) {
  auto& shell = win32::shell_views();
  ComRef folder_view;
  if (win32::failed(shell.IUnknown_QueryInterface(view, win32::ShellInterface::IFolderView, folder_view.out())) ||
      !folder_view)
    return ShellSelectionStatus::ComFailed;
  ComRef items;
  if (win32::failed(shell.IFolderView_Items(folder_view.get(), win32::kSVGIO_SELECTION, items.out())) || !items)
    return ShellSelectionStatus::ComFailed;
  win32::DWORD count = 0;
  if (win32::failed(shell.IShellItemArray_GetCount(items.get(), &count))) return ShellSelectionStatus::ComFailed;

  std::vector<std::string> paths;
  for (win32::DWORD index = 0; index < std::min<win32::DWORD>(count, kMaxShellFiles); ++index) {
    ComRef item;
    if (win32::failed(shell.IShellItemArray_GetItemAt(items.get(), index, item.out())) || !item) continue;
    win32::LPWSTR name = nullptr;
    // Items without a file-system path (virtual folders) fail here and are skipped.
    if (win32::failed(shell.IShellItem_GetDisplayName(item.get(), win32::SIGDN_FILESYSPATH, &name))) continue;
    if (!name) continue;
    // The name as the file has it, lone surrogates included, so that it still opens; the page
    // is given its well-formed text.
    paths.push_back(util::utf16_to_wtf8(std::u16string_view(name)));
    shell.CoTaskMemFree(name);
  }
  return paths;
}

ShellWorkerReply query_shell(win32::HWND target, bool desktop_mode) {
  auto& shell = win32::shell_views();
  ComRef shell_windows;
  if (win32::failed(shell.CoCreateInstance_ShellWindows(shell_windows.out())) || !shell_windows)
    return ShellSelectionStatus::ComFailed;
  if (desktop_mode) {
    ComRef dispatch;
    win32::LONG hwnd = 0;
    if (win32::failed(shell.IShellWindows_FindWindowSW(shell_windows.get(), win32::kSWC_DESKTOP,
                                                       win32::kSWFO_NEEDDISPATCH, &hwnd, dispatch.out())) ||
        !dispatch)
      return ShellSelectionStatus::ComFailed;
    auto view = shell_view_of(dispatch.get());
    if (!view) return ShellSelectionStatus::ComFailed;
    return selected_paths(view->get());
  }
  auto chosen = choose_window_view(shell_windows.get(), target);
  if (auto* status = std::get_if<ShellSelectionStatus>(&chosen)) return *status;
  return selected_paths(std::get<ComRef>(chosen).get());
}

void record(util::Clock::Instant started, ShellSelectionStatus status) {
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(util::clock().now() - started);
  auto ms = static_cast<std::uint64_t>(std::max<std::chrono::milliseconds::rep>(elapsed.count(), 0));
  diagnostics::diagnostics_event(
      diagnostics::DiagnosticCategory::PlatformCall, diagnostics::LogLevel::Debug, "selection",
      "shell selection took=" + std::to_string(ms) + "ms status=" + std::string(status_name(status)),
      diagnostics::fields::OperationTiming{"shell_selected_files", ms, diagnostics::CallStatus::ok()});
}

}  // namespace

std::string_view status_name(ShellSelectionStatus status) {
  switch (status) {
    case ShellSelectionStatus::ShellFiles:
      return "shell_files";
    case ShellSelectionStatus::Empty:
      return "empty";
    case ShellSelectionStatus::AmbiguousView:
      return "ambiguous_view";
    case ShellSelectionStatus::ComFailed:
      return "com_failed";
    case ShellSelectionStatus::Timeout:
      return "timeout";
    case ShellSelectionStatus::Busy:
      return "busy";
    case ShellSelectionStatus::WorkerFailed:
      return "worker_failed";
  }
  return "?";
}

bool shell_selection_in_flight() { return in_flight.load(); }

void shell_selection_worker(const util::Sender<ShellWorkerReply>& reply, win32::HWND target, bool desktop_mode) {
  std::optional<ShellWorkerReply> answer;
  {
    Apartment apartment(win32::com().CoInitializeEx(nullptr, win32::kCOINIT_APARTMENTTHREADED));
    // Every COM object is released inside the apartment, before it is left.
    answer = apartment.usable() ? query_shell(target, desktop_mode) : ShellSelectionStatus::ComFailed;
  }
  reply.send(std::move(*answer));  // nobody waiting any more: dropped
}

ShellSelection read_shell_selection_com() {
  auto started = util::clock().now();
  auto target = input::foreground_window_usable();
  if (!target) return ShellNotApplicable{};
  auto class_name = input::window_class_name(*target);
  if (!class_name) return ShellNotApplicable{};
  bool desktop_mode;
  if (*class_name == "Progman" || *class_name == "WorkerW")
    desktop_mode = true;
  else if (*class_name == "CabinetWClass" || *class_name == "ExploreWClass")
    desktop_mode = false;
  else
    return ShellNotApplicable{};

  bool expected = false;
  if (!in_flight.compare_exchange_strong(expected, true)) {
    record(started, ShellSelectionStatus::Busy);
    return ShellUnavailable{};
  }
  auto claim = std::make_shared<InFlightClaim>();
  auto [reply, replies] = util::channel<ShellWorkerReply>();
  auto worker = util::try_spawn_detached(
      "shell-selection", [claim = std::move(claim), reply = std::move(reply), window = *target, desktop_mode] {
        shell_selection_worker(reply, window, desktop_mode);
        claim->release();
      });
  if (!worker) {
    record(started, ShellSelectionStatus::WorkerFailed);
    return ShellUnavailable{};
  }

  auto outcome = replies.recv_until(util::clock().now() + kWorkerWait);
  auto* answer = std::get_if<ShellWorkerReply>(&outcome);
  if (!answer) {
    record(started, ShellSelectionStatus::Timeout);
    return ShellUnavailable{};
  }
  if (auto* status = std::get_if<ShellSelectionStatus>(answer)) {
    record(started, *status);
    return ShellUnavailable{};
  }
  auto& paths = std::get<std::vector<std::string>>(*answer);
  if (paths.size() > kMaxShellFiles) paths.resize(kMaxShellFiles);
  if (paths.empty()) {
    record(started, ShellSelectionStatus::Empty);
    return ShellUnavailable{};
  }
  record(started, ShellSelectionStatus::ShellFiles);
  return ShellFiles{std::move(paths)};
}

ShellSelection read_shell_selection(bool file_selection_clipboard) {
  return file_selection_clipboard ? read_shell_selection_powershell() : read_shell_selection_com();
}

}  // namespace ruva::capture
