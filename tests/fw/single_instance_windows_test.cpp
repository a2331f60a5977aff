// The named pipe's own cases: its name and what may not name one.
#include <gtest/gtest.h>

#include "fw/single_instance.hpp"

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

}  // namespace
