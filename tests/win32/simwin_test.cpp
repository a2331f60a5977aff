/*
 * Exercises the simulated desktop's message queues, windows, clipboard, registry and events, and
 * then the fault rules that make its calls fail, stall or find the clipboard taken. Most tests
 * call the API directly and compare the return value with the last error, which is kept per thread
 * and so has to be read on the thread that made the call. Tests with timed waits install a virtual
 * clock, wait until the other thread is waiting on it, and only then advance it. The fault tests
 * reduce each call to an Outcome, so that Win32's different ways of reporting failure can be
 * compared alike.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <future>
#include <thread>

#include "util/clock.hpp"
#include "util/thread.hpp"
#include "win32/sim/simwin.hpp"

using namespace ruva;
using namespace win32;
using namespace std::chrono_literals;
using sim::Op;

namespace {

// A thread with a message queue that collects what it receives until WM_QUIT.
struct QueueThread {
  sim::SimWin& os;
  // Fulfilled only after the queue exists, so a test that has the id can post at once.
  std::promise<DWORD> id;
  // Written by the thread without a lock; read it only after joining.
  std::vector<UINT> received;
  // The test has to join it after a WM_QUIT that takes effect: destroying a std::thread that is
  // still joinable ends the program.
  std::thread thread;
  // The thread starts in the constructor's body, when all the members it uses have been built.
  explicit QueueThread(sim::SimWin& s) : os(s) {
    thread = std::thread([this] {
      MSG msg;
      os.PeekMessageW(&msg, 0, 0, 0, false);  // creates the queue
      id.set_value(os.GetCurrentThreadId());
      while (os.GetMessageW(&msg, 0, 0, 0) > 0) received.push_back(msg.message);
    });
  }
  // Can be called once only, since a promise gives out its future a single time. Blocks until the
  // thread is ready.
  DWORD thread_id() { return id.get_future().get(); }
};

TEST(SimWinQueues, PostingNeedsAQueueAndQuitEndsTheLoop) {
  sim::SimWin os;
  // No thread with this id has a queue, so the post is refused.
  EXPECT_EQ(os.PostThreadMessageW(4242, kWM_USER, 0, 0), kFALSE);
  EXPECT_EQ(os.GetLastError(), kERROR_INVALID_THREAD_ID);

  QueueThread worker(os);
  DWORD tid = worker.thread_id();
  EXPECT_EQ(os.PostThreadMessageW(tid, kWM_USER + 1, 0, 0), kTRUE);
  EXPECT_EQ(os.PostThreadMessageW(tid, kWM_QUIT, 0, 0), kTRUE);
  worker.thread.join();
  // The quit message itself is not collected: GetMessageW returns 0 for it and the loop ends
  // first.
  EXPECT_EQ(worker.received, std::vector<UINT>{kWM_USER + 1});
}

TEST(SimWinQueues, ThreadThatIgnoresQuitDropsItButRecordsThePost) {
  sim::SimWin os;
  QueueThread worker(os);
  DWORD tid = worker.thread_id();

  os.thread_ignores_quit(tid);
  // The post still reports success; only the delivery is dropped.
  EXPECT_EQ(os.PostThreadMessageW(tid, kWM_QUIT, 0, 0), kTRUE);
  EXPECT_EQ(os.PostThreadMessageW(tid, kWM_USER + 2, 0, 0), kTRUE);
  os.thread_ignores_quit(tid, false);
  // With the switch off again a second quit is needed, or the join below would wait forever.
  EXPECT_EQ(os.PostThreadMessageW(tid, kWM_QUIT, 0, 0), kTRUE);
  worker.thread.join();
  // The first quit was accepted and dropped: the message after it still arrived.
  EXPECT_EQ(worker.received, std::vector<UINT>{kWM_USER + 2});
  // The dropped quit counts as well: two quits and one user message.
  EXPECT_EQ(os.posted_to(tid).size(), 3u);
}

TEST(SimWinWindows, ProcessesVisibilityAndClassNames) {
  sim::SimWin os;
  // A process id of 0 stands for the calling process, as the query below confirms.
  HWND own = os.add_window({.process_id = 0, .class_name = u"RuvaChat"});
  HWND other = os.add_window({.process_id = 777, .class_name = u"Shell_TrayWnd", .visible = true, .minimized = true});
  DWORD pid = 0;
  os.GetWindowThreadProcessId(own, &pid);
  EXPECT_EQ(pid, os.GetCurrentProcessId());
  os.GetWindowThreadProcessId(other, &pid);
  EXPECT_EQ(pid, 777u);
  EXPECT_EQ(os.IsIconic(other), kTRUE);

  std::u16string name;
  // Room for 6 units includes the terminator, so the name is cut to 5 and the result counts only
  // those.
  EXPECT_EQ(os.GetClassNameW(other, name, 6), 5);
  EXPECT_EQ(name, u"Shell");
  HWND guarded = os.add_window({.process_id = 778, .class_name = u"Secret", .class_name_readable = false});
  EXPECT_EQ(os.GetClassNameW(guarded, name, 128), 0);
  EXPECT_EQ(os.GetLastError(), kERROR_ACCESS_DENIED);

  os.set_foreground(other);
  EXPECT_EQ(os.GetForegroundWindow(), other);
  os.close_window(other);
  EXPECT_EQ(os.IsWindow(other), kFALSE);
  // Closing the foreground window leaves no window in front rather than promoting another.
  EXPECT_EQ(os.GetForegroundWindow(), 0u);
  EXPECT_EQ(os.GetClassNameW(other, name, 128), 0);
  EXPECT_EQ(os.GetLastError(), kERROR_INVALID_WINDOW_HANDLE);
}

// A global memory block holding `bytes`.
HGLOBAL block_of(sim::SimWin& os, std::vector<std::uint8_t> bytes) {
  // A moveable block is only a handle, as the clipboard expects; it has to be locked to get a
  // pointer for the copy.
  HGLOBAL block = os.GlobalAlloc(kGMEM_MOVEABLE, bytes.size());
  std::memcpy(os.GlobalLock(block), bytes.data(), bytes.size());
  os.GlobalUnlock(block);
  return block;
}

TEST(SimWinClipboard, OneOwnerAtATimeAndASequencePerChange) {
  sim::SimWin os;
  DWORD seq = os.GetClipboardSequenceNumber();
  ASSERT_EQ(os.OpenClipboard(0x10), kTRUE);
  ASSERT_EQ(os.EmptyClipboard(), kTRUE);
  ASSERT_NE(os.SetClipboardData(kCF_UNICODETEXT, block_of(os, {'h', 0, 'i', 0, 0, 0})), 0u);
  UINT html = os.RegisterClipboardFormatW(u"HTML Format");
  // Format names are matched without regard to case, so the same id comes back.
  EXPECT_EQ(os.RegisterClipboardFormatW(u"html format"), html);
  ASSERT_NE(os.SetClipboardData(html, block_of(os, {'<', 'b', '>'})), 0u);
  // One step for emptying and one for each of the two formats set; opening the clipboard and
  // registering a format add none.
  EXPECT_EQ(os.GetClipboardSequenceNumber(), seq + 3);
  // Passing 0 starts the enumeration, and each format passed in leads to the one placed after it.
  EXPECT_EQ(os.EnumClipboardFormats(0), kCF_UNICODETEXT);
  EXPECT_EQ(os.EnumClipboardFormats(kCF_UNICODETEXT), html);
  EXPECT_EQ(os.GetOpenClipboardWindow(), 0x10u);

  // Run on a thread of its own because the clipboard is held by this one. The last error is read
  // inside the lambda, on the thread that failed.
  auto from_other_thread = std::async(std::launch::async, [&] {
    BOOL opened = os.OpenClipboard(0);
    return std::make_pair(opened, os.GetLastError());
  }).get();
  EXPECT_EQ(from_other_thread.first, kFALSE);
  EXPECT_EQ(from_other_thread.second, kERROR_ACCESS_DENIED);

  ASSERT_EQ(os.CloseClipboard(), kTRUE);
  EXPECT_EQ(os.GetClipboardData(kCF_UNICODETEXT), 0u);  // only while open
  EXPECT_EQ(os.GetLastError(), kERROR_CLIPBOARD_NOT_OPEN);

  ASSERT_EQ(os.OpenClipboard(0), kTRUE);
  HANDLE text = os.GetClipboardData(kCF_UNICODETEXT);
  ASSERT_NE(text, 0u);
  // "hi" and its terminator, at two bytes a unit.
  EXPECT_EQ(os.GlobalSize(text), 6u);
  os.CloseClipboard();
}

TEST(SimWinRegistry, StatusesOfReadsAndChangeNotification) {
  sim::SimWin os;
  const std::u16string key = u"Software\\Microsoft\\Windows\\DWM";
  os.set_registry_dword(key, u"AccentColor", 0xFFD77800);
  os.set_registry_string(u"Software\\Ruva", u"Name", u"Ruva");

  RegValue value;
  DWORD size = 1024;
  // Key and value names are given in other letter case here and must still be found.
  ASSERT_EQ(os.RegGetValueW(kHKEY_CURRENT_USER, u"software\\microsoft\\windows\\dwm", u"accentcolor",
                            kRRF_RT_REG_DWORD, &value, &size),
            0);
  DWORD accent;
  std::memcpy(&accent, value.data.data(), 4);
  EXPECT_EQ(accent, 0xFFD77800u);

  struct Case {
    std::u16string subkey, name;
    // The buffer size offered, in bytes. "Ruva" does not fit in 4, which gives the more-data
    // status.
    DWORD size;
    LSTATUS status;
  } cases[] = {
      {u"Software\\Ruva", u"Missing", 1024, kERROR_FILE_NOT_FOUND},
      {u"Software\\Nowhere", u"Name", 1024, kERROR_FILE_NOT_FOUND},
      {u"Software\\Ruva", u"Name", 4, kERROR_MORE_DATA},
  };
  for (auto& c : cases) {
    // The call writes the needed size back through this argument, so it works on a copy.
    DWORD s = c.size;
    EXPECT_EQ(os.RegGetValueW(kHKEY_CURRENT_USER, c.subkey, c.name, kRRF_RT_REG_SZ, &value, &s), c.status);
  }
  DWORD small = 4;
  os.RegGetValueW(kHKEY_CURRENT_USER, u"Software\\Ruva", u"Name", kRRF_RT_REG_SZ, &value, &small);
  EXPECT_EQ(small, 10u);  // four UTF-16 units and the terminator

  HKEY dwm;
  ASSERT_EQ(os.RegOpenKeyExW(kHKEY_CURRENT_USER, key, &dwm), 0);
  // Auto-reset and not signalled: a wait that succeeds uses up the signal, so the last wait below
  // can tell whether a new one came.
  HANDLE changed = os.CreateEventW(false, false);
  // The final true asks for asynchronous notification, so the call returns at once and the event
  // reports the change.
  ASSERT_EQ(os.RegNotifyChangeKeyValue(dwm, false, kREG_NOTIFY_CHANGE_LAST_SET, changed, true), 0);
  EXPECT_EQ(os.WaitForSingleObject(changed, 0), kWAIT_TIMEOUT);
  // It does not matter whether this wait begins before or after the change, since the event stays
  // signalled until one wait takes it.
  auto waiter = std::async(std::launch::async, [&] { return os.WaitForSingleObject(changed, kINFINITE); });
  os.set_registry_dword(key, u"ColorPrevalence", 1);
  EXPECT_EQ(waiter.get(), kWAIT_OBJECT_0);
  // One notification per registration.
  os.set_registry_dword(key, u"ColorPrevalence", 0);
  EXPECT_EQ(os.WaitForSingleObject(changed, 0), kWAIT_TIMEOUT);
}

TEST(SimWinEvents, TimedWaitsFollowTheVirtualClock) {
  util::VirtualClock clock;
  util::ScopedClock use(clock);
  sim::SimWin os;
  // Manual reset, not signalled at first.
  HANDLE event = os.CreateEventW(true, false);
  auto waiter = std::async(std::launch::async, [&] { return os.WaitForSingleObject(event, 60'000); });
  // Makes sure the wait has begun on the virtual clock; advancing earlier would leave it with its
  // whole minute still to run.
  clock.wait_for_waiters(1);
  clock.advance(std::chrono::seconds(60));
  EXPECT_EQ(waiter.get(), kWAIT_TIMEOUT);
  os.SetEvent(event);
  EXPECT_EQ(os.WaitForSingleObject(event, 0), kWAIT_OBJECT_0);
  EXPECT_EQ(os.WaitForSingleObject(event, 0), kWAIT_OBJECT_0);  // manual reset stays signalled
}

// ---- faults ----

// What one call answered: whether it succeeded, and the code it failed with (the last error for
// BOOL-style calls, else the result itself).
struct Outcome {
  bool ok;
  // 0 when the call succeeded, so that successful outcomes compare equal.
  std::int64_t code;
  bool operator==(const Outcome&) const = default;
};

// The last error is read only after a failure, because a successful call may leave an old code in
// place.
Outcome by_last_error(sim::SimWin& os, bool ok) { return {ok, ok ? 0 : os.GetLastError()}; }

// One row of the fault table: the operation to fail, the code to inject and how to make the call
// and read its answer.
struct FaultCase {
  Op op;
  std::int64_t code;
  // Runs before the fault rule is added, so calls made here are not counted by it.
  std::function<void(sim::SimWin&)> set_up;
  std::function<Outcome(sim::SimWin&)> call;  // repeatable: succeeds every time without a fault
};

// Each row reports failure differently: FALSE, -1, a null handle, a status code, an HRESULT, and a
// result of 32 or less.
std::vector<FaultCase> one_operation_per_failure_form() {
  return {
      {Op::PostThreadMessageW, kERROR_NOT_ENOUGH_QUOTA,
       [](sim::SimWin& os) {
         MSG msg;
         os.PeekMessageW(&msg, 0, 0, 0, false);  // the test thread's own queue
       },
       [](sim::SimWin& os) {
         return by_last_error(os, os.PostThreadMessageW(os.GetCurrentThreadId(), kWM_USER, 0, 0) == kTRUE);
       }},
      {Op::GetMessageW, kERROR_INVALID_HANDLE,
       [](sim::SimWin& os) {
         MSG msg;
         os.PeekMessageW(&msg, 0, 0, 0, false);
       },
       [](sim::SimWin& os) {
         // Gives GetMessageW something to fetch; with an empty queue the call would block.
         os.PostThreadMessageW(os.GetCurrentThreadId(), kWM_USER, 0, 0);
         MSG msg;
         BOOL got = os.GetMessageW(&msg, 0, 0, 0);  // -1 on failure; 0 would read as WM_QUIT
         return by_last_error(os, got != -1);
       }},
      {Op::GetClipboardData, kERROR_ACCESS_DENIED,
       [](sim::SimWin& os) {
         // The clipboard is left open, because GetClipboardData works only while it is and is
         // called three times.
         os.OpenClipboard(0);
         os.SetClipboardData(kCF_TEXT, block_of(os, {'a', 0}));
       },
       [](sim::SimWin& os) { return by_last_error(os, os.GetClipboardData(kCF_TEXT) != 0); }},
      {Op::RegGetValueW, kERROR_PATH_NOT_FOUND,
       [](sim::SimWin& os) { os.set_registry_dword(u"Software\\Ruva", u"Count", 3); },
       [](sim::SimWin& os) {
         RegValue value;
         // Set afresh on each call, as the size is both input and output.
         DWORD size = 4;
         auto status = os.RegGetValueW(kHKEY_CURRENT_USER, u"Software\\Ruva", u"Count", kRRF_RT_REG_DWORD, &value, &size);
         return Outcome{status == 0, status};
       }},
      {Op::SHGetKnownFolderPath, kE_FAIL, [](sim::SimWin&) {},
       [](sim::SimWin& os) {
         std::u16string path;
         auto hr = os.SHGetKnownFolderPath(KnownFolder::Downloads, &path);
         return Outcome{hr == kS_OK, hr};
       }},
      {Op::ShellExecuteW, 2, [](sim::SimWin&) {},
       [](sim::SimWin& os) {
         auto code = os.ShellExecuteW(0, u"open", u"https://example.org", u"", u"", kSW_SHOWNORMAL);
         // ShellExecuteW answers with a number above 32 on success; anything lower is itself the
         // error code.
         return Outcome{code > 32, code};
       }},
  };
}

TEST(SimWinFaults, FailingTheSecondCallOnceLandsTheCodeWhereWin32PutsIt) {
  for (auto& c : one_operation_per_failure_form()) {
    SCOPED_TRACE(std::string(sim::name_of(c.op)));
    sim::SimWin os;
    c.set_up(os);
    // Only the second of the three calls below fails, which shows that the rule waits for its turn
    // and then expires.
    os.faults().fail(c.op, {.from_call = 2, .times = 1, .code = c.code});
    os.SetLastError(0);
    EXPECT_TRUE(c.call(os).ok);
    EXPECT_EQ(c.call(os), (Outcome{false, c.code}));
    EXPECT_TRUE(c.call(os).ok);
  }
}

TEST(SimWinFaults, CallsCountFromTheRuleAndOnlyForItsOperation) {
  sim::SimWin os;
  MSG msg;
  os.PeekMessageW(&msg, 0, 0, 0, false);
  DWORD self = os.GetCurrentThreadId();
  // Posts to this thread's own queue, so a success depends on nothing but the fault rules.
  auto post = [&] { return by_last_error(os, os.PostThreadMessageW(self, kWM_USER, 0, 0) == kTRUE); };
  const Outcome quota{false, kERROR_NOT_ENOUGH_QUOTA}, ok{true, 0};

  EXPECT_EQ(post(), ok);  // calls before the rule do not count
  // Without a from_call the rule applies from the next call on, here to two of them.
  os.faults().fail(Op::PostThreadMessageW, {.times = 2, .code = kERROR_NOT_ENOUGH_QUOTA});
  os.PeekMessageW(&msg, 0, 0, 0, false);  // another operation
  EXPECT_EQ(post(), quota);
  EXPECT_EQ(post(), quota);
  EXPECT_EQ(post(), ok);

  // Two rules covering one call: the earlier one's code.
  os.faults().fail(Op::PostThreadMessageW, {.times = sim::until_cleared, .code = kERROR_NOT_ENOUGH_QUOTA});
  // Added later, so its code must not show while the earlier rule still covers the calls.
  os.faults().fail(Op::PostThreadMessageW, {.code = kERROR_ACCESS_DENIED});
  for (int i = 0; i < 3; ++i) EXPECT_EQ(post(), quota) << i;
  os.faults().clear(Op::PostThreadMessageW);
  EXPECT_EQ(post(), ok);
  // The first post, the one after the two quota failures and the one after clearing got through.
  EXPECT_EQ(os.posted_to(self).size(), 3u);  // failed posts deliver nothing
}

TEST(SimWinFaults, ScenarioMistakesPanicInsteadOfTestingNothing) {
  // Each entry sets up a fault that could not do what it says, such as a failure with a success
  // code. It must panic when set up, or a test relying on it would pass without testing anything.
  const std::pair<const char*, std::function<void(sim::SimWin&)>> mistakes[] = {
      {"success code for ShellExecuteW", [](sim::SimWin& os) { os.faults().fail(Op::ShellExecuteW, {.code = 42}); }},
      {"S_OK as a failing HRESULT", [](sim::SimWin& os) { os.faults().fail(Op::SHGetKnownFolderPath, {.code = kS_OK}); }},
      {"ERROR_SUCCESS as a status", [](sim::SimWin& os) { os.faults().fail(Op::RegGetValueW, {.code = 0}); }},
      {"no last error", [](sim::SimWin& os) { os.faults().fail(Op::OpenClipboard, {.code = 0}); }},
      {"operation without failure", [](sim::SimWin& os) { os.faults().fail(Op::IsWindow, {.code = 5}); }},
      {"call 0", [](sim::SimWin& os) { os.faults().delay(Op::OpenClipboard, {.from_call = 0, .duration = 1ms}); }},
      {"nothing to hold", [](sim::SimWin& os) { auto held = os.faults().hold(Op::RegGetValueW); }},
  };
  for (const auto& [what, mistake] : mistakes) {
    sim::SimWin os;
    // Off the main thread a panic ends only that thread's work.
    bool completed = std::async(std::launch::async, [&] { return util::run_catching_panics([&] { mistake(os); }); }).get();
    // run_catching_panics returns false when its callable panicked, so true here means the mistake
    // was accepted.
    EXPECT_FALSE(completed) << what;
  }
}

TEST(SimWinFaults, HeldClipboardRefusesToOpenUntilEveryHoldIsReleased) {
  sim::SimWin os;
  auto open_result = [&] {
    // Clears the code first, so a refusal that set none would show as 0 instead of an older error.
    os.SetLastError(0);
    return by_last_error(os, os.OpenClipboard(0) == kTRUE);
  };
  const Outcome refused{false, kERROR_ACCESS_DENIED};
  {
    // Two holds overlap here: the clipboard may open again only when both are gone.
    auto first = os.faults().hold(Op::OpenClipboard);
    auto second = os.faults().hold(Op::OpenClipboard);
    EXPECT_EQ(open_result(), refused);
    EXPECT_EQ(os.SetClipboardData(kCF_TEXT, block_of(os, {'a', 0})), 0u);  // we never got it open
    EXPECT_EQ(os.GetLastError(), kERROR_CLIPBOARD_NOT_OPEN);
    first.release();
    first.release();  // once is enough
    // Releasing the first hold twice must not count against the second, which still refuses.
    EXPECT_EQ(open_result(), refused);
  }  // the second hold ends with its scope
  EXPECT_EQ(open_result(), (Outcome{true, 0}));
  ASSERT_EQ(os.CloseClipboard(), kTRUE);

  // The other program cannot take it from us; it holds it once we closed it.
  ASSERT_EQ(os.OpenClipboard(0x10), kTRUE);
  // The hold begins while we have the clipboard open, so it takes effect only after
  // CloseClipboard.
  auto held = os.faults().hold(Op::OpenClipboard);
  EXPECT_EQ(os.GetOpenClipboardWindow(), 0x10u);
  ASSERT_EQ(os.CloseClipboard(), kTRUE);
  EXPECT_EQ(open_result(), refused);
}

TEST(SimWinFaults, DelayedCallTakesVirtualTimeWithoutHoldingTheDesktop) {
  util::VirtualClock clock;
  util::ScopedClock use(clock);
  sim::SimWin os;
  // Closes what it opened so that the next caller can have it, and reads the outcome before
  // closing, which might change the last error.
  auto open_and_close = [&] {
    os.SetLastError(0);
    bool opened = os.OpenClipboard(0) == kTRUE;
    auto outcome = by_last_error(os, opened);
    if (opened) os.CloseClipboard();
    return outcome;
  };

  os.faults().delay(Op::OpenClipboard, {.duration = 50ms});
  auto start = clock.now();
  auto delayed = std::async(std::launch::async, open_and_close);
  // Once the other thread waits on the clock, it is certain that its call, and not the one made
  // below, was the delayed one.
  clock.wait_for_waiters(1);
  clock.advance(49ms);
  // 49 of the 50 ms have passed, so the call must still be pending.
  EXPECT_EQ(delayed.wait_for(0s), std::future_status::timeout);
  // Meanwhile the desktop serves the next call (not delayed), and the delayed one has not
  // taken the clipboard yet.
  EXPECT_EQ(open_and_close(), (Outcome{true, 0}));
  clock.advance(1ms);
  EXPECT_EQ(delayed.get(), (Outcome{true, 0}));
  EXPECT_EQ(clock.now() - start, 50ms);

  // A call both delayed and failed fails once its time is up.
  os.faults().delay(Op::OpenClipboard, {.duration = 10ms});
  os.faults().fail(Op::OpenClipboard, {.code = kERROR_ACCESS_DENIED});
  auto failing = std::async(std::launch::async, open_and_close);
  clock.wait_for_waiters(1);
  // The failure rule covers the same call, yet its code must come out only after the 10 ms have
  // passed.
  clock.advance(10ms);
  EXPECT_EQ(failing.get(), (Outcome{false, kERROR_ACCESS_DENIED}));
}

}  // namespace
