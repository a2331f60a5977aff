/*
 * Finds out whether the program is pinned to the taskbar and asks Windows to pin it, through the
 * TaskbarManager runtime class. The status query does all its work in one blocking job and turns
 * each failure into a "not offered" status with a reason. A pin request is split: the main thread
 * starts the operation and sends it over a channel to the command's thread, which waits for the
 * outcome. RuntimeObject owns each interface reference, so early returns release what was obtained
 * so far.
 */
#include "system/taskbar/taskbar.hpp"

#include <fmt/format.h>

#include <chrono>

#include "util/utf.hpp"
#include "win32/thread.hpp"

namespace ruva::system::taskbar {

namespace {

// Limits only the wait for the main thread to start the request, not the wait for the operation's
// result.
constexpr auto kPinStartWait = std::chrono::seconds(5);

// Success codes other than zero, such as S_FALSE (1), are not failures.
bool failed(win32::HRESULT hr) { return hr < 0; }

TaskbarPinStatus not_offered(std::string reason) { return {false, false, std::move(reason)}; }

// The IAsyncOperation<bool>'s result once it has ended.
util::Result<bool> await_operation(RuntimeObject operation) {
  auto& os = win32::taskbar();
  // A call may succeed and still hand back no object; that is reported as a null-pointer error
  // instead of being waited on.
  if (!operation.get()) return util::fail(hresult_text(win32::kE_POINTER));
  if (auto hr = os.IAsyncOperation_Wait(operation.get()); failed(hr)) return util::fail(hresult_text(hr));
  win32::BOOL result = win32::kFALSE;
  if (auto hr = os.IAsyncOperation_GetResults(operation.get(), &result); failed(hr)) return util::fail(hresult_text(hr));
  // False is a valid answer, "not pinned", and is kept apart from the failures above.
  return result != win32::kFALSE;
}

}  // namespace

util::Json to_json(const TaskbarPinStatus& status) {
  util::Json json = util::Json::object();
  json["supported"] = status.supported;
  json["pinned"] = status.pinned;
  // The key is present in either case, with null when there is no reason, so the page need not
  // test for it.
  json["reason"] = status.reason ? util::Json(*status.reason) : util::Json(nullptr);
  return json;
}

RuntimeObject& RuntimeObject::operator=(RuntimeObject&& other) noexcept {
  if (this != &other) {
    // The reference held so far is released before the new one is taken over. The source is left
    // at zero, which reset() skips, so the reference has one owner.
    reset();
    handle_ = std::exchange(other.handle_, 0);
  }
  return *this;
}

void RuntimeObject::reset() {
  // The handle is set to zero before the release call is made, so a second reset finds nothing to
  // release.
  if (handle_) win32::taskbar().IUnknown_Release(std::exchange(handle_, 0));
}

std::string hresult_text(win32::HRESULT hr) {
  // Formatting the signed value would print a minus sign; as unsigned, -2147467261 shows as the
  // familiar 0x80004003.
  auto code = static_cast<win32::DWORD>(hr);
  std::u16string message;
  win32::DWORD units = win32::thread().FormatMessageW(
      win32::kFORMAT_MESSAGE_FROM_SYSTEM | win32::kFORMAT_MESSAGE_IGNORE_INSERTS, code,
      win32::kLANG_NEUTRAL_SUBLANG_DEFAULT, message);
  std::string text = "Unknown error";
  if (units != 0) {
    // Cuts the text to the reported length; the minimum keeps a larger count from padding it with
    // zeros.
    message.resize(std::min<std::size_t>(units, message.size()));
    auto worded = util::utf16_to_utf8_lossy(message);
    // System messages end in a line break and may span several lines; only the first is kept. If
    // that is empty, "Unknown error" stands.
    worded = worded.substr(0, worded.find_first_of("\r\n"));
    if (!worded.empty()) text = std::move(worded);
  }
  return fmt::format("{} (0x{:08X})", text, code);
}

util::Result<RuntimeObject> taskbar_manager_default() {
  auto& os = win32::taskbar();
  win32::IInspectable factory = 0;
  auto hr = os.RoGetActivationFactory(win32::RuntimeClass_Windows_UI_Shell_TaskbarManager, &factory);
  if (hr == win32::kCO_E_NOTINITIALIZED) {
    // A thread in no apartment joins the process's multithreaded one, which stays for the run.
    win32::CO_MTA_USAGE_COOKIE cookie = 0;
    (void)os.CoIncrementMTAUsage(&cookie);
    // Tried once more only; whatever this second call answers is final.
    hr = os.RoGetActivationFactory(win32::RuntimeClass_Windows_UI_Shell_TaskbarManager, &factory);
  }
  if (failed(hr)) return util::fail(hresult_text(hr));
  // Takes over the factory's reference at once, so it is released on each return below.
  RuntimeObject statics(factory);
  win32::IInspectable manager = 0;
  hr = os.ITaskbarManagerStatics_GetDefault(statics.get(), &manager);
  if (failed(hr)) return util::fail(hresult_text(hr));
  if (!manager) return util::fail(hresult_text(win32::kE_POINTER));
  return RuntimeObject(manager);
}

TaskbarPinStatus taskbar_pin_status_blocking() {
  auto manager = taskbar_manager_default();
  if (!manager) return not_offered(kPinningUnavailable);
  auto& os = win32::taskbar();
  win32::BOOL allowed = win32::kFALSE;
  // A failed query and a plain "no" lead to the same reason here, whereas taskbar_pin_worker
  // reports them separately.
  if (failed(os.ITaskbarManager_get_IsPinningAllowed(manager->get(), &allowed)) || !allowed)
    return not_offered(kPinningNotAllowed);
  win32::IInspectable operation = 0;
  util::Result<bool> pinned = util::fail("");
  if (auto hr = os.ITaskbarManager_IsCurrentAppPinnedAsync(manager->get(), &operation); failed(hr))
    pinned = util::fail(hresult_text(hr));
  else
    pinned = await_operation(RuntimeObject(operation));
  if (!pinned) return not_offered(fmt::format(fmt::runtime(kPinStatusUnreadable), pinned.error()));
  return {true, *pinned, std::nullopt};
}

// Runs on the main thread and never waits for the operation. Each way out sends exactly one reply,
// so the waiting command learns of a failure at once instead of running into its time limit.
void taskbar_pin_worker(const util::Sender<PinRequestStart>& reply) {
  auto manager = taskbar_manager_default();
  if (!manager) {
    reply.send(util::fail(manager.error()));
    return;
  }
  auto& os = win32::taskbar();
  win32::BOOL allowed = win32::kFALSE;
  if (auto hr = os.ITaskbarManager_get_IsPinningAllowed(manager->get(), &allowed); failed(hr)) {
    reply.send(util::fail(hresult_text(hr)));
    return;
  }
  if (!allowed) {
    reply.send(util::fail(kPinningNotAllowed));
    return;
  }
  win32::IInspectable operation = 0;
  auto hr = os.ITaskbarManager_RequestPinCurrentAppAsync(manager->get(), &operation);
  if (failed(hr)) {
    reply.send(util::fail(hresult_text(hr)));
    return;
  }
  if (!operation) {
    reply.send(util::fail(hresult_text(win32::kE_POINTER)));
    return;
  }
  // A reply nobody waits for any more is dropped, and the operation with it.
  reply.send(RuntimeObject(operation));
}

PinRequestStart request_taskbar_pin_blocking(util::Receiver<PinRequestStart>& reply) {
  // The limit is a fixed point in time, computed once before the wait begins.
  auto received = reply.recv_until(util::clock().now() + kPinStartWait);
  if (auto* start = std::get_if<PinRequestStart>(&received)) return std::move(*start);
  return util::fail(kPinRequestNotStarted);  // no reply in time, or the worker went without one
}

util::Result<bool> await_taskbar_pin_blocking(RuntimeObject operation) { return await_operation(std::move(operation)); }

void register_taskbar_commands(core::CommandTable& table) {
  // The gate's refusal is answered by the table with the neutral status of the contract.
  table.define("taskbar_pin_status", [](core::CommandCall& call) -> util::Result<core::CommandOutput> {
    auto status = call.app.runtime()
                      .spawn_blocking_job<TaskbarPinStatus>([]() -> util::Result<TaskbarPinStatus> {
                        return taskbar_pin_status_blocking();
                      })
                      .wait();
    // Even a failed job is answered as a status, so the page gets the same shape in either case.
    if (!status) return to_json(not_offered(status.error()));
    return to_json(*status);
  });

  // The body runs as a task on the blocking pool: the waits below block only that thread.
  table.define("request_taskbar_pin", [](core::CommandCall& call) -> util::Result<core::CommandOutput> {
    auto window = call.app.window(call.label);
    if (!window) return util::fail("window not found: " + call.label);
    // Checked before anything is queued, so a hidden window never leads to a pin request.
    if (!window->visible) return util::fail(kMustBeVisible);
    auto [sender, receiver] = util::channel<PinRequestStart>();
    // Only the start is handed to the main thread; the waiting stays here, so the main thread is
    // free to go on with its other work.
    call.app.run_on_main_thread([sender = std::move(sender)] { taskbar_pin_worker(sender); });
    auto operation = RUVA_TRY(request_taskbar_pin_blocking(receiver));
    // This wait lasts until the operation ends. If the program was not pinned, the page receives
    // false, not an error.
    return util::Json(RUVA_TRY(await_taskbar_pin_blocking(std::move(operation))));
  });
}

}  // namespace ruva::system::taskbar
