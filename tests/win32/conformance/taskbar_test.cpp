// Taskbar pinning: the runtime's taskbar manager, reached from a desktop program through the
// process's multithreaded apartment.
#include "conformance.hpp"

namespace ruva::conformance {
namespace {

using TaskbarConformance = ConformanceTest;

// CoIncrementMTAUsage "keeps MTA support active when no MTA threads are running" and hands back
// a cookie; RoGetActivationFactory of a class nobody registered answers REGDB_E_CLASSNOTREG.
TEST_F(TaskbarConformance, TheApartmentIsKeptAndUnknownClassesAreNotRegistered) {
  win32::CO_MTA_USAGE_COOKIE cookie = 0;
  ASSERT_EQ(os().CoIncrementMTAUsage(&cookie), win32::kS_OK);
  EXPECT_NE(cookie, 0u);
  win32::IInspectable factory = 7;
  EXPECT_EQ(os().RoGetActivationFactory(u"Ruva.Conformance.NoSuchClass", &factory), win32::kREGDB_E_CLASSNOTREG);
  EXPECT_EQ(factory, 0u);
}

// TaskbarManager: GetDefault "returns the TaskbarManager object active in the current process";
// IsCurrentAppPinnedAsync reports whether the app is pinned; RequestPinCurrentAppAsync asks the
// user and completes with true once the app is pinned. GetResults answers a completed
// operation's result.
TEST_F(TaskbarConformance, ThePinningFlowAsksOnceAndReportsThePin) {
  win32::CO_MTA_USAGE_COOKIE cookie = 0;
  ASSERT_EQ(os().CoIncrementMTAUsage(&cookie), win32::kS_OK);
  win32::IInspectable factory = 0;
  HRESULT activated = os().RoGetActivationFactory(win32::RuntimeClass_Windows_UI_Shell_TaskbarManager, &factory);
  if (activated == win32::kREGDB_E_CLASSNOTREG)
    SIMWIN_ONLY_UNDER_WINE("Wine registers no Windows.UI.Shell.TaskbarManager class");
  ASSERT_EQ(activated, win32::kS_OK);
  win32::IInspectable manager = 0;
  ASSERT_EQ(os().ITaskbarManagerStatics_GetDefault(factory, &manager), win32::kS_OK);
  BOOL allowed = win32::kFALSE;
  ASSERT_EQ(os().ITaskbarManager_get_IsPinningAllowed(manager, &allowed), win32::kS_OK);
  ASSERT_TRUE(allowed);

  auto finished = [&](win32::IInspectable operation) {
    BOOL result = win32::kFALSE;
    EXPECT_EQ(os().IAsyncOperation_Wait(operation), win32::kS_OK);
    EXPECT_EQ(os().IAsyncOperation_GetResults(operation, &result), win32::kS_OK);
    os().IUnknown_Release(operation);
    return result;
  };
  win32::IInspectable operation = 0;
  ASSERT_EQ(os().ITaskbarManager_IsCurrentAppPinnedAsync(manager, &operation), win32::kS_OK);
  EXPECT_FALSE(finished(operation));
  ASSERT_EQ(os().ITaskbarManager_RequestPinCurrentAppAsync(manager, &operation), win32::kS_OK);
  EXPECT_TRUE(finished(operation));
  ASSERT_EQ(os().ITaskbarManager_IsCurrentAppPinnedAsync(manager, &operation), win32::kS_OK);
  EXPECT_TRUE(finished(operation));
  os().IUnknown_Release(manager);
  os().IUnknown_Release(factory);
}

}  // namespace
}  // namespace ruva::conformance
