// COM apartments: every thread that reaches UI Automation or the shell's views enters one first,
// and leaves it once per successful entry.
#include <thread>
#include <vector>

#include "conformance.hpp"

namespace ruva::conformance {
namespace {

using ComConformance = ConformanceTest;
using win32::kCOINIT_APARTMENTTHREADED;
using win32::kCOINIT_DISABLE_OLE1DDE;
using win32::kCOINIT_MULTITHREADED;
using win32::kCOINIT_SPEED_OVER_MEMORY;
using win32::kRPC_E_CHANGED_MODE;
using win32::kS_FALSE;
using win32::kS_OK;

// Runs `body` on a thread of its own, which starts in no apartment (the test runner's thread
// may already be in one).
template <class Body>
void on_fresh_thread(Body body) {
  std::thread(body).join();
}

// CoInitializeEx: S_OK when the thread enters its first apartment, S_FALSE when "the COM library
// is already initialized on this thread", RPC_E_CHANGED_MODE when an earlier call set the other
// concurrency model. "Each successful call ..., including any call that returns S_FALSE, must be
// balanced by a corresponding call to CoUninitialize"; after the last one the thread is in no
// apartment and may enter either kind again.
TEST_F(ComConformance, EntriesNestInOneModelAndTheLastExitFreesTheThread) {
  on_fresh_thread([&] {
    EXPECT_EQ(os().CoInitializeEx(nullptr, kCOINIT_MULTITHREADED), kS_OK);
    EXPECT_EQ(os().CoInitializeEx(nullptr, kCOINIT_MULTITHREADED), kS_FALSE);
    EXPECT_EQ(os().CoInitializeEx(nullptr, kCOINIT_APARTMENTTHREADED), kRPC_E_CHANGED_MODE);
    os().CoUninitialize();
    // Still inside: one entry is left.
    EXPECT_EQ(os().CoInitializeEx(nullptr, kCOINIT_APARTMENTTHREADED), kRPC_E_CHANGED_MODE);
    os().CoUninitialize();
    EXPECT_EQ(os().CoInitializeEx(nullptr, kCOINIT_APARTMENTTHREADED), kS_OK);
    os().CoUninitialize();
  });
}

// The threading model is one bit of dwCoInit; COINIT_DISABLE_OLE1DDE and
// COINIT_SPEED_OVER_MEMORY are initialization options. RPC_E_CHANGED_MODE reports a change of
// concurrency model only, so an entry that differs in the options alone is a nested one.
TEST_F(ComConformance, OnlyTheThreadingModelCanChangeTheMode) {
  struct Case {
    DWORD first;
    DWORD second;
    HRESULT answer;
  } cases[] = {
      {kCOINIT_MULTITHREADED, kCOINIT_MULTITHREADED | kCOINIT_DISABLE_OLE1DDE, kS_FALSE},
      {kCOINIT_APARTMENTTHREADED | kCOINIT_DISABLE_OLE1DDE, kCOINIT_APARTMENTTHREADED, kS_FALSE},
      {kCOINIT_APARTMENTTHREADED, kCOINIT_APARTMENTTHREADED | kCOINIT_SPEED_OVER_MEMORY, kS_FALSE},
      {kCOINIT_APARTMENTTHREADED | kCOINIT_DISABLE_OLE1DDE, kCOINIT_MULTITHREADED | kCOINIT_DISABLE_OLE1DDE,
       kRPC_E_CHANGED_MODE},
      {kCOINIT_MULTITHREADED, kCOINIT_APARTMENTTHREADED | kCOINIT_DISABLE_OLE1DDE, kRPC_E_CHANGED_MODE},
  };
  for (const Case& c : cases) {
    on_fresh_thread([&] {
      ASSERT_EQ(os().CoInitializeEx(nullptr, c.first), kS_OK) << c.first;
      HRESULT second = os().CoInitializeEx(nullptr, c.second);
      EXPECT_EQ(second, c.answer) << c.first << " then " << c.second;
      if (win32::succeeded(second)) os().CoUninitialize();
      os().CoUninitialize();
    });
  }
}

// "CoInitializeEx must be called at least once, and is usually called only once, for each thread
// that uses the COM library": the apartment belongs to the thread, so threads choose apart.
TEST_F(ComConformance, EachThreadChoosesItsOwnModel) {
  std::vector<HRESULT> answers(4, kS_FALSE);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < answers.size(); ++i)
    threads.emplace_back([&, i] {
      answers[i] = os().CoInitializeEx(nullptr, i % 2 ? kCOINIT_APARTMENTTHREADED : kCOINIT_MULTITHREADED);
      if (win32::succeeded(answers[i])) os().CoUninitialize();
    });
  for (auto& thread : threads) thread.join();
  for (std::size_t i = 0; i < answers.size(); ++i) EXPECT_EQ(answers[i], kS_OK) << i;
}

}  // namespace
}  // namespace ruva::conformance
