// The socket's own cases: a file left behind and the folder it lives in.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <random>

#include "fw/instance/single_instance.hpp"
#include "fw/instance_peer.hpp"

using namespace ruva;

namespace {

TEST(SingleInstance, AStaleSocketIsReplaced) {
  testing_support::ChannelPlace place;
  auto path = place.channel("app.test.sock");
  {
    // An instance that ended without removing its socket.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    // Binding creates the socket file and closing the descriptor does not remove it, so the path
    // stays occupied with nobody listening behind it.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
  }
  ASSERT_TRUE(std::filesystem::exists(path));
  std::atomic<int> received = 0;
  auto claimed = fw::claim_single_instance(path, {{"a"}, "/"}, [&](fw::InstanceMessage, const auto&) {
    ++received;
    return true;
  });
  ASSERT_TRUE(claimed && *claimed);
  auto later = fw::claim_single_instance(path, {{"b"}, "/"}, [](fw::InstanceMessage, const auto&) { return true; });
  // A claim that succeeds but holds a null server means the start was handed to the running
  // instance, which here proves that the first claim really listens at the reused path.
  ASSERT_TRUE(later && !*later);
  EXPECT_EQ(received, 1);
}

// A runtime folder deep in a build tree gives a path longer than a socket address holds.
TEST(SingleInstance, ASocketPathLongerThanAnAddressStillHandsOver) {
  testing_support::ChannelPlace place;
  // The two folder names alone take 60 + 1 + 60 = 121 bytes, more than the 108 that sun_path holds
  // on Linux, however short the temporary folder's own path is.
  auto deep = place.channel(std::string(60, 'd')) / std::string(60, 'e');
  std::filesystem::create_directories(deep);
  const auto path = deep / "app.ruvadi.desktop.sock";
  ASSERT_GT(path.native().size(), sizeof(sockaddr_un{}.sun_path));
  std::atomic<int> received = 0;
  auto first = fw::claim_single_instance(path, {{"a"}, "/"}, [&](fw::InstanceMessage, const auto&) {
    ++received;
    return true;
  });
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(*first);
  // The socket must appear at the long path itself, not only under some shorter substitute.
  EXPECT_TRUE(std::filesystem::is_socket(path));
  auto second = fw::claim_single_instance(path, {{"b"}, "/"}, [](fw::InstanceMessage, const auto&) { return true; });
  ASSERT_TRUE(second) << second.error();
  EXPECT_FALSE(*second);
  EXPECT_EQ(received, 1);
}

TEST(SingleInstance, TheSocketLivesInTheRuntimeFolderOrAClosedFolderOfTheUsersOwn) {
  std::random_device seed;
  auto dir = std::filesystem::temp_directory_path() / ("ruva-si-" + std::to_string(seed()));
  std::filesystem::create_directories(dir);
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  // Copied at once, because the pointer from getenv may no longer be valid after setenv or
  // unsetenv changes the variable.
  std::string restore = saved ? saved : "";
  ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  EXPECT_EQ(fw::instance_socket_path("app.ruvadi.test").value(), dir / "app.ruvadi.test.sock");

  ::unsetenv("XDG_RUNTIME_DIR");
  // The random folder name goes into the identifier, so the fallback folder in the shared
  // temporary directory belongs to this run alone and can be removed at the end.
  std::string id = "app.ruvadi.test-" + dir.filename().string();
  auto own = std::filesystem::temp_directory_path() / (id + "-" + std::to_string(::geteuid()));
  auto path = fw::instance_socket_path(id);
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, own / (id + ".sock"));
  struct stat st {};
  ASSERT_EQ(::stat(own.c_str(), &st), 0);
  // The mask drops the file type bits from st_mode and leaves the permissions, which must admit
  // the owner only.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ::chmod(own.c_str(), 0755);  // open to others: refused
  EXPECT_FALSE(fw::instance_socket_path(id));
  std::filesystem::remove_all(own);
  std::filesystem::remove_all(dir);
  EXPECT_FALSE(fw::instance_socket_path("a/b"));
  EXPECT_EQ(fw::current_user_id(), std::to_string(::geteuid()));
  // If the variable was not set at the start, the unsetenv above has already restored that state.
  if (saved) ::setenv("XDG_RUNTIME_DIR", restore.c_str(), 1);
}

}  // namespace
