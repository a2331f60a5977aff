#pragma once
// Whether the program is pinned to the Windows taskbar, and the request to pin it, through the
// taskbar manager of the Windows Runtime. The status is read on the blocking pool; the request
// is started on the event-loop thread (the thread that owns the windows) and awaited on the
// blocking pool.
#include <optional>
#include <string>
#include <utility>

#include "core/command_table.hpp"
#include "util/channel.hpp"
#include "util/json.hpp"
#include "util/result.hpp"
#include "win32/taskbar.hpp"

namespace ruva::system::taskbar {

inline constexpr const char* kPinningUnavailable = "Windows taskbar pinning is unavailable on this system.";
inline constexpr const char* kPinningNotAllowed = "Windows does not currently allow taskbar pinning.";
inline constexpr const char* kPinStatusUnreadable = "Windows taskbar pin status could not be read: {}";
inline constexpr const char* kStatusOutsideGate = "Window is not allowed to inspect taskbar pinning.";
inline constexpr const char* kMustBeVisible = "Ruva DI must be visible before requesting a taskbar pin.";
inline constexpr const char* kPinRequestNotStarted = "Windows did not start the taskbar pin request.";

struct TaskbarPinStatus {
  bool supported = false;
  bool pinned = false;
  std::optional<std::string> reason;  // set exactly when pinning is not offered
  bool operator==(const TaskbarPinStatus&) const = default;
};
// {"supported","pinned","reason"} in this order.
util::Json to_json(const TaskbarPinStatus& status);

// A Windows Runtime object of the seam, released when this goes.
class RuntimeObject {
 public:
  RuntimeObject() = default;
  explicit RuntimeObject(win32::IInspectable handle) : handle_(handle) {}
  RuntimeObject(RuntimeObject&& other) noexcept : handle_(std::exchange(other.handle_, 0)) {}
  RuntimeObject& operator=(RuntimeObject&& other) noexcept;
  RuntimeObject(const RuntimeObject&) = delete;
  RuntimeObject& operator=(const RuntimeObject&) = delete;
  ~RuntimeObject() { reset(); }

  win32::IInspectable get() const { return handle_; }

 private:
  void reset();
  win32::IInspectable handle_ = 0;
};

// "Class not registered (0x80040154)": the system's message for a failed call and its code.
std::string hresult_text(win32::HRESULT hr);

// The default taskbar manager; the system error's text when it cannot be obtained.
util::Result<RuntimeObject> taskbar_manager_default();
TaskbarPinStatus taskbar_pin_status_blocking();

// The pending pin request, or why it could not be started.
using PinRequestStart = util::Result<RuntimeObject>;
// Runs once on the event-loop thread: starts the pin request and sends it, or the failure.
void taskbar_pin_worker(const util::Sender<PinRequestStart>& reply);
// Waits at most 5 s (util::clock()) for the worker's reply.
PinRequestStart request_taskbar_pin_blocking(util::Receiver<PinRequestStart>& reply);
// Waits for the request's answer without a time limit; true when the program is pinned.
util::Result<bool> await_taskbar_pin_blocking(RuntimeObject operation);

void register_taskbar_commands(core::CommandTable& table);

}  // namespace ruva::system::taskbar
