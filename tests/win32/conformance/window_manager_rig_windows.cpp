#include <chrono>
#include <thread>

#include "window_manager_rig.hpp"
#include "windows_rig.hpp"

namespace ruva::conformance {

namespace {

using namespace std::chrono_literals;

// Polls `done` until it holds or `limit` passes: real windows and processes answer in their own time.
template <class Done>
bool poll(Done done, std::chrono::milliseconds limit = 5000ms) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    ::Sleep(10);
  }
  return true;
}

const wchar_t* wide(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }
HWND seam(::HWND hwnd) { return reinterpret_cast<HWND>(hwnd); }
::HWND system(HWND hwnd) { return reinterpret_cast<::HWND>(hwnd); }

class RealThreadWindow final : public ThreadWindow {
 public:
  explicit RealThreadWindow(const std::u16string& class_name) {
    ::HANDLE ready = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    thread_ = std::thread([this, class_name, ready] {
      ::WNDCLASSEXW window_class{};
      window_class.cbSize = sizeof window_class;
      window_class.lpfnWndProc = ::DefWindowProcW;
      window_class.hInstance = ::GetModuleHandleW(nullptr);
      window_class.lpszClassName = wide(class_name);
      ::RegisterClassExW(&window_class);  // fails harmlessly when an earlier test registered it
      // A popup without a frame: under Wine, hiding or destroying a framed window waits for a
      // window manager that Xvfb does not have.
      const ::HWND hwnd = ::CreateWindowExW(0, wide(class_name), L"rig window", WS_POPUP | WS_VISIBLE, 10, 10, 200, 120,
                                            nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
      hwnd_ = hwnd;
      thread_id_ = ::GetCurrentThreadId();
      ::SetEvent(ready);  // from here on the thread no longer touches this object
      ::MSG msg;
      while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
      }
      if (::IsWindow(hwnd)) ::DestroyWindow(hwnd);
    });
    ::WaitForSingleObject(ready, 10000);
    ::CloseHandle(ready);
  }
  // The thread ends on its own: once a window was activated, Wine waits up to 2 s for a window
  // manager before it lets the window go, and the next test need not wait with it.
  ~RealThreadWindow() override {
    ::PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
    thread_.detach();
  }
  HWND hwnd() const override { return seam(hwnd_); }
  DWORD thread_id() const override { return thread_id_; }
  void minimize() override { ::ShowWindow(hwnd_, SW_MINIMIZE); }
  void hide() override { ::ShowWindow(hwnd_, SW_HIDE); }
  // WM_CLOSE makes the window's own thread destroy it, as only that thread may.
  void destroy() override { ::SendMessageW(hwnd_, WM_CLOSE, 0, 0); }

 private:
  std::thread thread_;
  ::HWND hwnd_ = nullptr;
  DWORD thread_id_ = 0;
};

struct FindWindow {
  ::DWORD process_id;
  ::HWND found;
};

BOOL CALLBACK find_main_window(::HWND hwnd, LPARAM context) {
  auto* search = reinterpret_cast<FindWindow*>(context);
  ::DWORD process = 0;
  ::GetWindowThreadProcessId(hwnd, &process);
  wchar_t class_name[64] = {};
  ::GetClassNameW(hwnd, class_name, 64);
  if (process != search->process_id || !::IsWindowVisible(hwnd) ||
      std::u16string(reinterpret_cast<const char16_t*>(class_name)) != kOtherProgramClass)
    return TRUE;
  search->found = hwnd;
  return FALSE;
}

class RealOtherProgram final : public OtherProgram {
 public:
  RealOtherProgram() {
    wchar_t system_directory[MAX_PATH] = {};
    ::GetSystemDirectoryW(system_directory, MAX_PATH);
    path_ = std::u16string(reinterpret_cast<const char16_t*>(system_directory)) + u"\\notepad.exe";
    std::u16string command_line = u"\"" + path_ + u"\"";
    ::STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    ::PROCESS_INFORMATION started{};
    if (!::CreateProcessW(wide(path_), reinterpret_cast<wchar_t*>(command_line.data()), nullptr, nullptr, FALSE, 0,
                          nullptr, nullptr, &startup, &started)) {
      ADD_FAILURE() << "the other program did not start: error " << ::GetLastError();
      return;
    }
    process_ = started.hProcess;
    process_id_ = started.dwProcessId;
    ::CloseHandle(started.hThread);
    ::WaitForInputIdle(process_, 5000);
    FindWindow search{process_id_, nullptr};
    if (!poll([&] {
          ::EnumWindows(find_main_window, reinterpret_cast<LPARAM>(&search));
          return search.found != nullptr;
        }))
      ADD_FAILURE() << "the other program showed no window";
    window_ = search.found;
  }
  ~RealOtherProgram() override { end(); }
  HWND window() const override { return seam(window_); }
  DWORD process_id() const override { return process_id_; }
  std::u16string image_path() const override { return path_; }
  void end() override {
    if (process_ == nullptr) return;
    ::TerminateProcess(process_, 0);
    ::WaitForSingleObject(process_, 5000);
    ::CloseHandle(process_);
    process_ = nullptr;
  }

 private:
  std::u16string path_;
  ::HANDLE process_ = nullptr;
  ::DWORD process_id_ = 0;
  ::HWND window_ = nullptr;
};

}  // namespace

std::unique_ptr<ThreadWindow> open_thread_window(const std::u16string& class_name) {
  return std::make_unique<RealThreadWindow>(class_name);
}

std::unique_ptr<OtherProgram> start_other_program() { return std::make_unique<RealOtherProgram>(); }

// The rig stands in for the user's click: a thread that shares input with the foreground thread
// may activate another window.
void user_activates(HWND hwnd) {
  const auto ask = [&] {
    const ::HWND front = ::GetForegroundWindow();
    const ::DWORD self = ::GetCurrentThreadId();
    const ::DWORD front_thread = front ? ::GetWindowThreadProcessId(front, nullptr) : 0;
    const bool attached = front_thread != 0 && front_thread != self && ::AttachThreadInput(self, front_thread, TRUE);
    ::SetForegroundWindow(system(hwnd));
    if (attached) ::AttachThreadInput(self, front_thread, FALSE);
  };
  // Asked again every half second, as a user clicks again: under Wine a request now and then
  // leaves the front where it was.
  auto asked = std::chrono::steady_clock::now();
  ask();
  if (!poll([&] {
        if (::GetForegroundWindow() == system(hwnd)) return true;
        if (std::chrono::steady_clock::now() - asked > 500ms) {
          asked = std::chrono::steady_clock::now();
          ask();
        }
        return false;
      }))
    ADD_FAILURE() << "the rig could not bring the window to the front";
}

// Another process's window comes to the front when that process takes the request from its queue:
// on a busy machine, seconds later.
bool eventually(const std::function<bool()>& holds) { return poll(holds); }

bool own_process_elevated() {
  ::HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  ::TOKEN_ELEVATION elevation{};
  ::DWORD size = 0;
  const bool elevated =
      ::GetTokenInformation(token, ::TokenElevation, &elevation, sizeof elevation, &size) && elevation.TokenIsElevated;
  ::CloseHandle(token);
  return elevated;
}

}  // namespace ruva::conformance
