// Thread message queues: how the program's service threads are woken, fed and
// told to end.
#include <atomic>
#include <thread>

#include "conformance.hpp"

namespace ruva::conformance {
namespace {

using MessagesConformance = ConformanceTest;
using win32::MSG;

constexpr UINT kPing = win32::kWM_USER + 7;

// A thread that makes its queue, says so, then hands the caller what it
// receives.
class QueueThread {
 public:
  explicit QueueThread(win32::Api &os) : os_(os) {
    ready_ = os_.CreateEventW(true, false);
    thread_ = std::thread([this] {
      MSG msg;
      os_.PeekMessageW(&msg, 0, 0, 0,
                       false);  // PeekMessage makes the thread's queue
      id_ = os_.GetCurrentThreadId();
      os_.SetEvent(ready_);
      run();
    });
    os_.WaitForSingleObject(ready_, 10000);
  }
  ~QueueThread() {
    if (thread_.joinable()) {
      os_.PostThreadMessageW(id_, win32::kWM_QUIT, 0, 0);
      thread_.join();
    }
    os_.CloseHandle(ready_);
  }
  DWORD id() const { return id_; }
  void join() { thread_.join(); }

  std::vector<MSG> received;
  BOOL last_result = 1;

 private:
  void run() {
    MSG msg;
    while ((last_result = os_.GetMessageW(&msg, 0, 0, 0)) > 0) received.push_back(msg);
    if (last_result == 0) received.push_back(msg);
  }
  win32::Api &os_;
  HANDLE ready_ = 0;
  DWORD id_ = 0;
  std::thread thread_;
};

// PostThreadMessageW puts the message in the thread's queue in order;
// GetMessageW answers nonzero for each, and zero for WM_QUIT, whose wParam is
// PostQuitMessage's exit code.
TEST_F(MessagesConformance, PostedMessagesArriveInOrderAndQuitEndsTheLoop) {
  QueueThread worker(os());
  ASSERT_TRUE(os().PostThreadMessageW(worker.id(), kPing, 1, 10));
  ASSERT_TRUE(os().PostThreadMessageW(worker.id(), kPing + 1, 2, -20));
  ASSERT_TRUE(os().PostThreadMessageW(worker.id(), win32::kWM_QUIT, 3, 0));
  worker.join();
  ASSERT_EQ(worker.received.size(), 3u);
  EXPECT_EQ(worker.received[0].message, kPing);
  EXPECT_EQ(worker.received[0].wParam, 1u);
  EXPECT_EQ(worker.received[0].lParam, 10);
  EXPECT_EQ(worker.received[0].hwnd, 0u);
  EXPECT_EQ(worker.received[1].lParam, -20);
  EXPECT_EQ(worker.received[2].message, win32::kWM_QUIT);
  EXPECT_EQ(worker.received[2].wParam, 3u);
  EXPECT_EQ(worker.last_result, 0);
}

// PostThreadMessage: "the thread to which the message is posted must have
// created a message queue, or else the call to PostThreadMessage fails";
// GetLastError then answers ERROR_INVALID_THREAD_ID.
TEST_F(MessagesConformance, PostingToAThreadWithoutAQueueFails) {
  std::atomic<DWORD> id = 0;
  HANDLE go = os().CreateEventW(true, false);
  std::thread quiet([&] {
    id = os().GetCurrentThreadId();
    os().WaitForSingleObject(go, 10000);
  });
  while (id == 0) std::this_thread::yield();
  EXPECT_FALSE(os().PostThreadMessageW(id, kPing, 0, 0));
  EXPECT_EQ(os().GetLastError(), win32::kERROR_INVALID_THREAD_ID);
  os().SetEvent(go);
  quiet.join();
  os().CloseHandle(go);
}

// PeekMessageW with PM_NOREMOVE leaves the message for the next read, with
// PM_REMOVE takes it; the range filter passes only messages within [min, max];
// an empty queue answers zero at once.
TEST_F(MessagesConformance, PeekLeavesOrTakesAndFiltersByRange) {
  MSG msg;
  EXPECT_FALSE(os().PeekMessageW(&msg, 0, 0, 0, true));
  DWORD self = os().GetCurrentThreadId();
  ASSERT_TRUE(os().PostThreadMessageW(self, kPing, 5, 0));
  ASSERT_TRUE(os().PostThreadMessageW(self, kPing + 10, 6, 0));
  ASSERT_TRUE(os().PeekMessageW(&msg, 0, kPing + 10, kPing + 10, false));
  EXPECT_EQ(msg.wParam, 6u);
  ASSERT_TRUE(os().PeekMessageW(&msg, 0, kPing, kPing, true));
  EXPECT_EQ(msg.wParam, 5u);
  EXPECT_FALSE(os().PeekMessageW(&msg, 0, kPing, kPing, true));
  ASSERT_TRUE(os().GetMessageW(&msg, 0, 0, 0));
  EXPECT_EQ(msg.message, kPing + 10u);
  EXPECT_FALSE(os().PeekMessageW(&msg, 0, 0, 0, true));
}

// DispatchMessage: a thread message (no window) has no procedure to go to, and
// answers zero; TranslateMessage makes characters only of key messages.
TEST_F(MessagesConformance, ThreadMessagesGoNowhereWhenDispatched) {
  MSG msg{.hwnd = 0, .message = kPing, .wParam = 1, .lParam = 2};
  EXPECT_EQ(os().DispatchMessageW(&msg), 0);
  EXPECT_FALSE(os().TranslateMessage(&msg));
}

}  // namespace
}  // namespace ruva::conformance
