// The named pipe's own cases: its name, what may not name one, and a claim lock left behind.
#include <gtest/gtest.h>
#include <windows.h>

#include <thread>

#include "fw/instance/single_instance.hpp"

using namespace ruva;

namespace {

TEST(SingleInstance, ThePipeIsNamedByTheIdentifierAndTheUser) {
  auto user = fw::current_user_id();
  ASSERT_TRUE(user.starts_with("S-1-")) << user;
  auto path = fw::instance_socket_path("app.ruvadi.test");
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(path->string(), "\\\\.\\pipe\\app.ruvadi.test-" + user);
  for (const char* bad : {"", "a/b", "a\\b"}) EXPECT_FALSE(fw::instance_socket_path(bad)) << bad;

  // Only pipe names serve as channels.
  auto handler = [](fw::InstanceMessage, const fw::InstanceServer::Acknowledge&) { return true; };
  for (const char* bad : {"C:\\Users\\u\\app.sock", "\\\\.\\pipe\\", "\\\\.\\pipe\\a\\b"}) {
    EXPECT_FALSE(fw::claim_single_instance(bad, {{"x"}, "/"}, handler)) << bad;
    EXPECT_FALSE(fw::forward_to_running_instance(bad, {{"x"}, "/"})) << bad;
  }
}

// A start that ended while it held the claim lock leaves the mutex abandoned, not held.
TEST(SingleInstance, AClaimLockLeftByAnEndedStartIsTakenOver) {
  auto path = fw::instance_socket_path("app.ruvadi.test-abandoned");
  ASSERT_TRUE(path) << path.error();
  std::wstring lock_name = L"Local\\" + path->native().substr(std::wstring_view(L"\\\\.\\pipe\\").size()) + L".claim";
  HANDLE held = nullptr;
  std::thread([&] {
    held = ::CreateMutexW(nullptr, TRUE, lock_name.c_str());
  }).join();
  ASSERT_NE(held, nullptr);
  auto handler = [](fw::InstanceMessage, const fw::InstanceServer::Acknowledge&) { return true; };
  auto claimed = fw::claim_single_instance(*path, {{"x"}, "/"}, handler);
  ASSERT_TRUE(claimed) << claimed.error();
  EXPECT_NE(*claimed, nullptr);
  ::CloseHandle(held);
}

}  // namespace
