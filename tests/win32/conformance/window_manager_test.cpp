// Top-level windows, their threads and processes, and the foreground: how the program finds the
// window to type into, checks it is still the same one, and brings it to the front.
#include <atomic>
#include <thread>

#include "conformance.hpp"
#include "window_manager_rig.hpp"

namespace ruva::conformance {
namespace {

using WindowManagerConformance = ConformanceTest;
using win32::GUITHREADINFO;

// A thread of ours that never calls a window or message function, so it has no message queue.
class QuietThread {
 public:
  explicit QuietThread(win32::Api& os) : os_(os), go_(os.CreateEventW(true, false)) {
    thread_ = std::thread([this] {
      id_ = os_.GetCurrentThreadId();
      os_.WaitForSingleObject(go_, 10000);
    });
    while (id_ == 0) std::this_thread::yield();
  }
  ~QuietThread() {
    os_.SetEvent(go_);
    thread_.join();
    os_.CloseHandle(go_);
  }
  DWORD id() const { return id_; }

 private:
  win32::Api& os_;
  HANDLE go_;
  std::atomic<DWORD> id_ = 0;
  std::thread thread_;
};

GUITHREADINFO sized_info() {
  GUITHREADINFO info;
  info.cbSize = win32::kGuiThreadInfoSize;
  return info;
}

// IsWindow, IsWindowVisible, IsIconic and GetWindowThreadProcessId answer for a window of any
// thread: IsWindowVisible reports the WS_VISIBLE style (a minimized window keeps it), IsIconic
// the minimized state. Once the window is destroyed the handle no longer identifies a window:
// GetWindowThreadProcessId answers 0 and the last error is ERROR_INVALID_WINDOW_HANDLE.
TEST_F(WindowManagerConformance, AWindowOfAnotherThreadIsSeenUntilItIsDestroyed) {
  auto rig = open_thread_window(u"RuvaRigStates");
  const HWND hwnd = rig->hwnd();
  EXPECT_TRUE(os().IsWindow(hwnd));
  EXPECT_TRUE(os().IsWindowVisible(hwnd));
  EXPECT_FALSE(os().IsIconic(hwnd));
  DWORD process = 0;
  EXPECT_EQ(os().GetWindowThreadProcessId(hwnd, &process), rig->thread_id());
  EXPECT_EQ(process, os().GetCurrentProcessId());
  EXPECT_NE(rig->thread_id(), os().GetCurrentThreadId());

  rig->minimize();
  EXPECT_TRUE(os().IsIconic(hwnd));
  EXPECT_TRUE(os().IsWindowVisible(hwnd));
  rig->hide();
  EXPECT_FALSE(os().IsWindowVisible(hwnd));

  rig->destroy();
  EXPECT_FALSE(os().IsWindow(hwnd));
  EXPECT_FALSE(os().IsWindowVisible(hwnd));
  EXPECT_FALSE(os().IsIconic(hwnd));
  process = 12345;
  EXPECT_EQ(os().GetWindowThreadProcessId(hwnd, &process), 0u);
  EXPECT_EQ(os().GetLastError(), win32::kERROR_INVALID_WINDOW_HANDLE);
  EXPECT_EQ(process, 12345u) << "no process is reported for a window that is gone";
}

// GetClassNameW works on the window of any process and answers the units copied, without the
// zero unit; a buffer too small gets the name cut to nMaxCount - 1 units. A handle that names
// no window fails (zero).
TEST_F(WindowManagerConformance, ClassNamesOfAnyProcessAreReadAndCutToTheBuffer) {
  auto own = open_thread_window(u"RuvaRigClassName");
  auto other = start_other_program();
  std::u16string name;
  EXPECT_EQ(os().GetClassNameW(own->hwnd(), name, 256), 16);
  EXPECT_EQ(name, u"RuvaRigClassName");
  EXPECT_EQ(os().GetClassNameW(own->hwnd(), name, 5), 4);
  EXPECT_EQ(name, u"Ruva");

  DWORD process = 0;
  EXPECT_NE(os().GetWindowThreadProcessId(other->window(), &process), 0u);
  EXPECT_EQ(process, other->process_id());
  EXPECT_GT(os().GetClassNameW(other->window(), name, 256), 0);
  EXPECT_EQ(name, kOtherProgramClass);

  own->destroy();
  EXPECT_EQ(os().GetClassNameW(own->hwnd(), name, 256), 0);
}

// GetGUIThreadInfo: cbSize must be sizeof(GUITHREADINFO) (72 bytes in a 64-bit process), else
// the call fails with ERROR_INVALID_PARAMETER. hwndActive and hwndFocus are the thread's active
// and focus windows; thread 0 means the foreground thread. "The function fails if the specified
// thread does not exist or does not have an input queue."
TEST_F(WindowManagerConformance, GuiThreadInfoNeedsItsSizeAndAThreadWithAQueue) {
  auto rig = open_thread_window(u"RuvaRigGuiThread");
  user_activates(rig->hwnd());
  ASSERT_EQ(os().GetForegroundWindow(), rig->hwnd());

  GUITHREADINFO info = sized_info();
  ASSERT_TRUE(os().GetGUIThreadInfo(rig->thread_id(), &info));
  EXPECT_EQ(info.hwndActive, rig->hwnd());
  EXPECT_EQ(info.hwndFocus, rig->hwnd());
  EXPECT_EQ(info.hwndCaret, 0u) << "the window shows no caret";

  GUITHREADINFO foreground = sized_info();
  ASSERT_TRUE(os().GetGUIThreadInfo(0, &foreground));
  EXPECT_EQ(foreground.hwndActive, rig->hwnd());
  EXPECT_EQ(foreground.hwndFocus, rig->hwnd());

  for (DWORD size : {DWORD{0}, DWORD{48}, win32::kGuiThreadInfoSize + 8}) {
    GUITHREADINFO wrong;
    wrong.cbSize = size;
    os().SetLastError(0);
    EXPECT_FALSE(os().GetGUIThreadInfo(rig->thread_id(), &wrong)) << size;
    EXPECT_EQ(os().GetLastError(), win32::kERROR_INVALID_PARAMETER) << size;
  }

  QuietThread quiet(os());
  info = sized_info();
  EXPECT_DOCUMENTED(!os().GetGUIThreadInfo(quiet.id(), &info), "window_manager.gui_thread_info_without_queue");
  info = sized_info();
  EXPECT_FALSE(os().GetGUIThreadInfo(0x7FFF'FFF0, &info)) << "no such thread";
}

// AttachThreadInput: "A thread cannot attach to itself", and the call "fails if either of the
// specified threads does not have a message queue". Two threads with queues attach and detach.
TEST_F(WindowManagerConformance, ThreadsWithQueuesAttachOthersAreRefused) {
  auto rig = open_thread_window(u"RuvaRigAttach");
  win32::MSG msg;
  os().PeekMessageW(&msg, 0, 0, 0, false);  // the test thread's own queue
  const DWORD self = os().GetCurrentThreadId();

  EXPECT_TRUE(os().AttachThreadInput(self, rig->thread_id(), win32::kTRUE));
  EXPECT_TRUE(os().AttachThreadInput(self, rig->thread_id(), win32::kFALSE));

  EXPECT_FALSE(os().AttachThreadInput(self, self, win32::kTRUE));
  EXPECT_FALSE(os().AttachThreadInput(self, 0x7FFF'FFF0, win32::kTRUE)) << "no such thread";
  QuietThread quiet(os());
  EXPECT_FALSE(os().AttachThreadInput(self, quiet.id(), win32::kTRUE));
}

// SetForegroundWindow: "The system restricts which processes can set the foreground window":
// with another program in front, a process that is not the foreground process, did not start
// it and did not receive the last input is refused (zero) and the foreground stays. Threads that
// share input state "share their concept of the active window. By doing this, one thread can
// always activate another thread's window" (Creating Windows in Threads), and the foreground
// process may move the foreground among its own windows.
TEST_F(WindowManagerConformance, TheForegroundIsLockedAgainstOtherProcesses) {
  auto first = open_thread_window(u"RuvaRigFront");
  auto second = open_thread_window(u"RuvaRigFront");
  auto other = start_other_program();
  win32::MSG msg;
  os().PeekMessageW(&msg, 0, 0, 0, false);
  const DWORD self = os().GetCurrentThreadId();

  user_activates(other->window());
  ASSERT_EQ(os().GetForegroundWindow(), other->window());
  const BOOL taken = os().SetForegroundWindow(first->hwnd());
  EXPECT_DOCUMENTED(!taken, "window_manager.foreground_lock");
  if (!taken) {
    EXPECT_EQ(os().GetForegroundWindow(), other->window());
  }

  user_activates(other->window());
  const DWORD front_thread = os().GetWindowThreadProcessId(other->window(), nullptr);
  ASSERT_TRUE(os().AttachThreadInput(self, front_thread, win32::kTRUE));
  EXPECT_TRUE(os().SetForegroundWindow(first->hwnd()));
  EXPECT_TRUE(os().AttachThreadInput(self, front_thread, win32::kFALSE));
  EXPECT_TRUE(eventually([&] { return os().GetForegroundWindow() == first->hwnd(); }));

  EXPECT_TRUE(os().SetForegroundWindow(second->hwnd())) << "our process is the foreground process";
  EXPECT_TRUE(eventually([&] { return os().GetForegroundWindow() == second->hwnd(); }));
}

}  // namespace
}  // namespace ruva::conformance
