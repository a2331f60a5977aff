// Kernel events and waits: how the program's threads hand work over and wait
// with a deadline.
#include <thread>

#include "conformance.hpp"

namespace ruva::conformance {
namespace {

using SyncConformance = ConformanceTest;

// CreateEvent: an auto-reset event "remains signaled until a single waiting
// thread is released" and then resets itself; a manual-reset one stays signaled
// for every wait. WaitForSingleObject answers WAIT_TIMEOUT when the interval
// elapses with the object nonsignaled (0: at once).
TEST_F(SyncConformance, AutoResetReleasesOneWaitManualResetAll) {
  HANDLE automatic = os().CreateEventW(false, true);
  HANDLE manual = os().CreateEventW(true, true);
  ASSERT_NE(automatic, 0u);
  ASSERT_NE(manual, 0u);
  EXPECT_EQ(os().WaitForSingleObject(automatic, 0), win32::kWAIT_OBJECT_0);
  EXPECT_EQ(os().WaitForSingleObject(automatic, 0), win32::kWAIT_TIMEOUT);
  EXPECT_EQ(os().WaitForSingleObject(manual, 0), win32::kWAIT_OBJECT_0);
  EXPECT_EQ(os().WaitForSingleObject(manual, 0), win32::kWAIT_OBJECT_0);
  HANDLE unset = os().CreateEventW(true, false);
  EXPECT_EQ(os().WaitForSingleObject(unset, 1), win32::kWAIT_TIMEOUT);
  EXPECT_TRUE(os().CloseHandle(unset));
  EXPECT_TRUE(os().CloseHandle(automatic));
  EXPECT_TRUE(os().CloseHandle(manual));
}

// SetEvent from another thread releases a thread waiting with no time limit.
TEST_F(SyncConformance, SetEventWakesAWaiterOnAnotherThread) {
  HANDLE event = os().CreateEventW(false, false);
  DWORD woke = win32::kWAIT_FAILED;
  std::thread waiter([&] { woke = os().WaitForSingleObject(event, win32::kINFINITE); });
  EXPECT_TRUE(os().SetEvent(event));
  waiter.join();
  EXPECT_EQ(woke, win32::kWAIT_OBJECT_0);
  os().CloseHandle(event);
}

// CloseHandle of a handle that is no longer valid fails with
// ERROR_INVALID_HANDLE (outside a debugger), and WaitForSingleObject on it
// answers WAIT_FAILED.
TEST_F(SyncConformance, ClosedHandlesAreRefused) {
  HANDLE event = os().CreateEventW(true, false);
  ASSERT_TRUE(os().CloseHandle(event));
  EXPECT_FALSE(os().CloseHandle(event));
  EXPECT_EQ(os().GetLastError(), win32::kERROR_INVALID_HANDLE);
  EXPECT_EQ(os().WaitForSingleObject(event, 0), win32::kWAIT_FAILED);
  EXPECT_EQ(os().GetLastError(), win32::kERROR_INVALID_HANDLE);
}

}  // namespace
}  // namespace ruva::conformance
