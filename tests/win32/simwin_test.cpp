#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <thread>

#include "util/clock.hpp"
#include "win32/sim/simwin.hpp"

using namespace ruva;

using namespace win32;
using sim::Op;

namespace {

// A thread with a message queue that collects what it receives until WM_QUIT.
struct QueueThread {
  sim::SimWin& os;
  std::promise<DWORD> id;
  std::vector<UINT> received;
  std::thread thread;
  explicit QueueThread(sim::SimWin& s) : os(s) {
    thread = std::thread([this] {
      MSG msg;
      os.PeekMessageW(&msg, 0, 0, 0, false);  // creates the queue
      id.set_value(os.GetCurrentThreadId());
      while (os.GetMessageW(&msg, 0, 0, 0) > 0) received.push_back(msg.message);
    });
  }
  DWORD thread_id() { return id.get_future().get(); }
};

TEST(SimWinQueues, PostingNeedsAQueueAndQuitEndsTheLoop) {
  sim::SimWin os;
  EXPECT_EQ(os.PostThreadMessageW(4242, WM_USER, 0, 0), FALSE);
  EXPECT_EQ(os.GetLastError(), ERROR_INVALID_THREAD_ID);

  QueueThread worker(os);
  DWORD tid = worker.thread_id();
  EXPECT_EQ(os.PostThreadMessageW(tid, WM_USER + 1, 0, 0), TRUE);
  EXPECT_EQ(os.PostThreadMessageW(tid, WM_QUIT, 0, 0), TRUE);
  worker.thread.join();
  EXPECT_EQ(worker.received, std::vector<UINT>{WM_USER + 1});
}

TEST(SimWinQueues, ScenarioFaultsOnPosting) {
  sim::SimWin os;
  QueueThread worker(os);
  DWORD tid = worker.thread_id();

  os.faults().fail(Op::PostThreadMessageW, {.code = ERROR_NOT_ENOUGH_QUOTA});
  EXPECT_EQ(os.PostThreadMessageW(tid, WM_USER, 0, 0), FALSE);
  EXPECT_EQ(os.GetLastError(), ERROR_NOT_ENOUGH_QUOTA);

  os.thread_ignores_quit(tid);
  EXPECT_EQ(os.PostThreadMessageW(tid, WM_QUIT, 0, 0), TRUE);
  EXPECT_EQ(os.PostThreadMessageW(tid, WM_USER + 2, 0, 0), TRUE);
  os.thread_ignores_quit(tid, false);
  EXPECT_EQ(os.PostThreadMessageW(tid, WM_QUIT, 0, 0), TRUE);
  worker.thread.join();
  // The first quit was accepted and dropped: the message after it still arrived.
  EXPECT_EQ(worker.received, std::vector<UINT>{WM_USER + 2});
  EXPECT_EQ(os.posted_to(tid).size(), 3u);
}

TEST(SimWinWindows, ProcessesVisibilityAndClassNames) {
  sim::SimWin os;
  HWND own = os.add_window({.process_id = 0, .class_name = u"RuvaChat"});
  HWND other = os.add_window({.process_id = 777, .class_name = u"Shell_TrayWnd", .visible = true, .minimized = true});
  DWORD pid = 0;
  os.GetWindowThreadProcessId(own, &pid);
  EXPECT_EQ(pid, os.GetCurrentProcessId());
  os.GetWindowThreadProcessId(other, &pid);
  EXPECT_EQ(pid, 777u);
  EXPECT_EQ(os.IsIconic(other), TRUE);

  std::u16string name;
  EXPECT_EQ(os.GetClassNameW(other, name, 6), 5);
  EXPECT_EQ(name, u"Shell");

  os.set_foreground(other);
  EXPECT_EQ(os.GetForegroundWindow(), other);
  os.close_window(other);
  EXPECT_EQ(os.IsWindow(other), FALSE);
  EXPECT_EQ(os.GetForegroundWindow(), 0u);
  EXPECT_EQ(os.GetClassNameW(other, name, 128), 0);
  EXPECT_EQ(os.GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST(SimWinClipboard, OneOwnerAtATimeAndASequencePerChange) {
  sim::SimWin os;
  DWORD seq = os.GetClipboardSequenceNumber();
  ASSERT_EQ(os.OpenClipboard(0x10), TRUE);
  ASSERT_EQ(os.EmptyClipboard(), TRUE);
  ASSERT_EQ(os.SetClipboardData(CF_UNICODETEXT, {'h', 0, 'i', 0, 0, 0}), TRUE);
  UINT html = os.RegisterClipboardFormatW(u"HTML Format");
  EXPECT_EQ(os.RegisterClipboardFormatW(u"html format"), html);
  ASSERT_EQ(os.SetClipboardData(html, {'<', 'b', '>'}), TRUE);
  EXPECT_EQ(os.GetClipboardSequenceNumber(), seq + 3);
  EXPECT_EQ(os.EnumClipboardFormats(0), CF_UNICODETEXT);
  EXPECT_EQ(os.EnumClipboardFormats(CF_UNICODETEXT), html);
  EXPECT_EQ(os.GetOpenClipboardWindow(), 0x10u);

  auto from_other_thread = std::async(std::launch::async, [&] {
    BOOL opened = os.OpenClipboard(0);
    return std::make_pair(opened, os.GetLastError());
  }).get();
  EXPECT_EQ(from_other_thread.first, FALSE);
  EXPECT_EQ(from_other_thread.second, ERROR_ACCESS_DENIED);

  ASSERT_EQ(os.CloseClipboard(), TRUE);
  EXPECT_EQ(os.GetClipboardData(CF_UNICODETEXT), std::nullopt);  // only while open
  EXPECT_EQ(os.GetLastError(), ERROR_CLIPBOARD_NOT_OPEN);

  auto held = os.faults().hold(Op::OpenClipboard);
  EXPECT_EQ(os.OpenClipboard(0), FALSE);
  held.release();
  ASSERT_EQ(os.OpenClipboard(0), TRUE);
  auto text = os.GetClipboardData(CF_UNICODETEXT);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->size(), 6u);
  os.CloseClipboard();
}

TEST(SimWinRegistry, StatusesOfReadsAndChangeNotification) {
  sim::SimWin os;
  const std::u16string key = u"Software\\Microsoft\\Windows\\DWM";
  os.set_registry_dword(key, u"AccentColor", 0xFFD77800);
  os.set_registry_string(u"Software\\Ruva", u"Name", u"Ruva");

  RegValue value;
  DWORD size = 1024;
  ASSERT_EQ(os.RegGetValueW(HKEY_CURRENT_USER, u"software\\microsoft\\windows\\dwm", u"accentcolor",
                            RRF_RT_REG_DWORD, &value, &size),
            0);
  DWORD accent;
  std::memcpy(&accent, value.data.data(), 4);
  EXPECT_EQ(accent, 0xFFD77800u);

  struct Case {
    std::u16string subkey, name;
    DWORD size;
    LSTATUS status;
  } cases[] = {
      {u"Software\\Ruva", u"Missing", 1024, ERROR_FILE_NOT_FOUND},
      {u"Software\\Nowhere", u"Name", 1024, ERROR_FILE_NOT_FOUND},
      {u"Software\\Ruva", u"Name", 4, ERROR_MORE_DATA},
  };
  for (auto& c : cases) {
    DWORD s = c.size;
    EXPECT_EQ(os.RegGetValueW(HKEY_CURRENT_USER, c.subkey, c.name, RRF_RT_REG_SZ, &value, &s), c.status);
  }
  DWORD small = 4;
  os.RegGetValueW(HKEY_CURRENT_USER, u"Software\\Ruva", u"Name", RRF_RT_REG_SZ, &value, &small);
  EXPECT_EQ(small, 10u);  // four UTF-16 units and the terminator

  os.faults().fail(Op::RegGetValueW, {.code = ERROR_PATH_NOT_FOUND});
  EXPECT_EQ(os.RegGetValueW(HKEY_CURRENT_USER, u"Software\\Ruva", u"Name", RRF_RT_REG_SZ, &value, &size),
            ERROR_PATH_NOT_FOUND);

  HKEY dwm;
  ASSERT_EQ(os.RegOpenKeyExW(HKEY_CURRENT_USER, key, &dwm), 0);
  HANDLE changed = os.CreateEventW(false, false);
  ASSERT_EQ(os.RegNotifyChangeKeyValue(dwm, false, REG_NOTIFY_CHANGE_LAST_SET, changed, true), 0);
  EXPECT_EQ(os.WaitForSingleObject(changed, 0), WAIT_TIMEOUT);
  auto waiter = std::async(std::launch::async, [&] { return os.WaitForSingleObject(changed, INFINITE); });
  os.set_registry_dword(key, u"ColorPrevalence", 1);
  EXPECT_EQ(waiter.get(), WAIT_OBJECT_0);
  // One notification per registration.
  os.set_registry_dword(key, u"ColorPrevalence", 0);
  EXPECT_EQ(os.WaitForSingleObject(changed, 0), WAIT_TIMEOUT);

  os.faults().fail(Op::RegNotifyChangeKeyValue, {.code = ERROR_ACCESS_DENIED});
  EXPECT_EQ(os.RegNotifyChangeKeyValue(dwm, false, REG_NOTIFY_CHANGE_LAST_SET, changed, true),
            static_cast<LSTATUS>(ERROR_ACCESS_DENIED));
}

TEST(SimWinEvents, TimedWaitsFollowTheVirtualClock) {
  util::VirtualClock clock;
  util::ScopedClock use(clock);
  sim::SimWin os;
  HANDLE event = os.CreateEventW(true, false);
  auto waiter = std::async(std::launch::async, [&] { return os.WaitForSingleObject(event, 60'000); });
  clock.wait_for_waiters(1);
  clock.advance(std::chrono::seconds(60));
  EXPECT_EQ(waiter.get(), WAIT_TIMEOUT);
  os.SetEvent(event);
  EXPECT_EQ(os.WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  EXPECT_EQ(os.WaitForSingleObject(event, 0), WAIT_OBJECT_0);  // manual reset stays signalled
}

}  // namespace
