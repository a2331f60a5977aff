/*
 * Opens a real top-level window on its own thread, tries to bring it to the foreground and records
 * the keyboard messages it gets, so a test can compare them with what it sent. The constructor
 * waits for the window thread to signal and then for the window to be in front. After that the
 * window procedure appends to a list that the test thread copies out, both under one mutex, while
 * two events carry the hold and release handshake.
 */
#include "input_rig.hpp"
#include "windows_rig.hpp"

namespace ruva::conformance {

namespace {

constexpr ::UINT kHold = WM_APP + 1;

// A top-level window on a thread of its own that records the keys and characters it gets.
class WindowsKeyTarget final : public KeyTarget {
 public:
  WindowsKeyTarget() {
    ready_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    holding_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    resume_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    thread_ = std::thread([this] { run(); });
    ::WaitForSingleObject(ready_, 10000);
    // The window must be in front before a test sends it keys.
    if (!comes_true([&] { return ::GetForegroundWindow() == window_; }))
      ADD_FAILURE() << "the rig's window did not come to the foreground";
  }
  // Setting the resume event first frees a thread still held, so it can reach WM_CLOSE.
  // DefWindowProcW then destroys the window, WM_DESTROY posts the quit, and the loop in run()
  // ends, which lets the join return.
  ~WindowsKeyTarget() override {
    ::SetEvent(resume_);
    ::PostMessageW(window_, WM_CLOSE, 0, 0);
    thread_.join();
    ::CloseHandle(ready_);
    ::CloseHandle(holding_);
    ::CloseHandle(resume_);
  }

  std::vector<Arrival> arrivals() override {
    std::lock_guard lock(mutex_);
    return arrivals_;
  }
  // Both events are manual-reset and stay set after an earlier round, so they are cleared before
  // posting; a stale resume signal would end the new hold at once.
  void hold() override {
    ::ResetEvent(resume_);
    ::ResetEvent(holding_);
    ::PostMessageW(window_, kHold, 0, 0);
    ::WaitForSingleObject(holding_, 10000);
  }
  void release() override { ::SetEvent(resume_); }
  win32::DWORD thread_id() override { return ::GetWindowThreadProcessId(window_, nullptr); }

 private:
  static LRESULT CALLBACK procedure(::HWND window, ::UINT message, ::WPARAM w, ::LPARAM l) {
    // Null for messages sent during CreateWindowExW, since run() stores the pointer only
    // afterwards; those go straight to DefWindowProcW.
    auto* self = reinterpret_cast<WindowsKeyTarget*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self) {
      switch (message) {
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN:
        case WM_KEYUP:
        case WM_SYSKEYUP:
          // A character's VK_PACKET key stands only for the WM_CHAR it makes.
          if (w != VK_PACKET) self->add({static_cast<WORD>(w), 0, message == WM_KEYUP || message == WM_SYSKEYUP});
          // Goes on to DefWindowProcW, which turns a lone Alt tap into menu mode.
          break;
        case WM_CHAR:
          self->add({0, static_cast<char16_t>(w), false});
          return 0;
        case kHold:
          ::SetEvent(self->holding_);
          ::WaitForSingleObject(self->resume_, 10000);
          return 0;
        case WM_DESTROY:
          ::PostQuitMessage(0);
          return 0;
        default:
          break;
      }
    }
    return ::DefWindowProcW(window, message, w, l);
  }

  void add(Arrival arrival) {
    std::lock_guard lock(mutex_);
    arrivals_.push_back(arrival);
  }

  void run() {
    // Registered once per process, as a second registration of the same class name would fail when
    // another target opens.
    static const ::ATOM window_class = [] {
      ::WNDCLASSW c{};
      c.lpfnWndProc = procedure;
      c.hInstance = ::GetModuleHandleW(nullptr);
      c.lpszClassName = L"RuvaConformanceKeyTarget";
      return ::RegisterClassW(&c);
    }();
    ::HMENU bar = ::CreateMenu();
    ::HMENU file = ::CreatePopupMenu();
    ::AppendMenuW(file, MF_STRING, 1, L"&New");
    ::AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(file), L"&File");
    window_ = ::CreateWindowExW(0, reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(window_class)), L"key target",
                                WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 100, nullptr, bar,
                                ::GetModuleHandleW(nullptr), nullptr);
    ::SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    ::SetForegroundWindow(window_);
    ::SetFocus(window_);
    ::SetEvent(ready_);
    ::MSG msg;
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
  }

  ::HANDLE ready_ = nullptr;
  ::HANDLE holding_ = nullptr;
  ::HANDLE resume_ = nullptr;
  std::atomic<::HWND> window_ = nullptr;
  std::mutex mutex_;
  std::vector<Arrival> arrivals_;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<KeyTarget> open_key_target() { return std::make_unique<WindowsKeyTarget>(); }

}  // namespace ruva::conformance
