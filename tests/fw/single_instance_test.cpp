#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <latch>
#include <mutex>
#include <random>
#include <thread>

#include "fw/deep_link.hpp"
#include "fw/fake_app.hpp"
#include "fw/single_instance.hpp"

using namespace ruva;

namespace {

struct TempDir {
  TempDir() {
    std::random_device seed;
    path = std::filesystem::temp_directory_path() / ("ruva-si-" + std::to_string(seed()));
    std::filesystem::create_directories(path);
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::filesystem::path path;
};

// What the running instance was handed, in order.
struct Received {
  std::mutex mutex;
  std::vector<fw::InstanceMessage> messages;
  fw::InstanceServer::MessageHandler handler() {
    return [this](fw::InstanceMessage m, const fw::InstanceServer::Acknowledge&) {
      std::lock_guard lock(mutex);
      messages.push_back(std::move(m));
      return true;
    };
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return messages.size();
  }
};

// A raw peer: connects, sends `bytes`, and answers what came back before the server closed.
std::string raw_exchange(const std::filesystem::path& path, const std::string& bytes) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
  std::string answer;
  char c;
  while (::recv(fd, &c, 1, 0) == 1) answer += c;
  ::close(fd);
  return answer;
}

TEST(InstanceMessage, IsFramedAsLengthAndJsonAndOnlyStringArgumentsAreRead) {
  fw::InstanceMessage message{{"/opt/ruva", "ruvadi://ask?text=ä"}, "/home/u"};
  auto framed = fw::frame_instance_message(message);
  std::string body = R"({"args":["/opt/ruva","ruvadi://ask?text=ä"],"cwd":"/home/u"})";
  EXPECT_EQ(framed.substr(0, 4), std::string({0, 0, 0, static_cast<char>(body.size())}));
  EXPECT_EQ(framed.substr(4), body);
  auto back = fw::parse_instance_message(body);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->args, message.args);
  EXPECT_EQ(back->working_dir, "/home/u");

  for (const char* bad : {R"(["a"])", R"({"args":"a","cwd":""})", R"({"args":["a",1],"cwd":""})",
                          R"({"args":["a"]})", R"({"args":["a"],"cwd":null})", "{", ""})
    EXPECT_FALSE(fw::parse_instance_message(bad)) << bad;
}

TEST(SingleInstance, ALaterStartHandsItsArgumentsToTheRunningOne) {
  TempDir dir;
  auto path = dir.path / "app.test.sock";
  Received received;
  auto first = fw::claim_single_instance(path, {{"first"}, "/"}, received.handler());
  ASSERT_TRUE(first && *first);
  auto second = fw::claim_single_instance(path, {{"second", "--settings"}, "/work"}, Received().handler());
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, nullptr);  // handed over
  ASSERT_EQ(received.count(), 1u);
  EXPECT_EQ(received.messages[0].args, (std::vector<std::string>{"second", "--settings"}));
  EXPECT_EQ(received.messages[0].working_dir, "/work");
}

// A second start forwards before it sets anything up: it never claims, so with nobody listening it
// leaves no socket behind, and an instance that does not take the message is not counted as one.
TEST(SingleInstance, ForwardingFirstNeverClaims) {
  TempDir dir;
  auto path = dir.path / "app.test.sock";
  EXPECT_FALSE(fw::forward_to_running_instance(path, {{"alone"}, "/"}));
  EXPECT_FALSE(std::filesystem::exists(path));

  Received received;
  auto first = fw::claim_single_instance(path, {{"first"}, "/"}, received.handler());
  ASSERT_TRUE(first && *first);
  EXPECT_TRUE(fw::forward_to_running_instance(path, {{"second", "ruva://chat"}, "/work"}));
  ASSERT_EQ(received.count(), 1u);
  EXPECT_EQ(received.messages[0].args, (std::vector<std::string>{"second", "ruva://chat"}));
  EXPECT_EQ(received.messages[0].working_dir, "/work");
  first->reset();

  auto ending = fw::claim_single_instance(path, {{"ending"}, "/"}, [](fw::InstanceMessage, const fw::InstanceServer::Acknowledge&) { return false; });
  ASSERT_TRUE(ending && *ending);
  EXPECT_FALSE(fw::forward_to_running_instance(path, {{"third"}, "/"}));
}

TEST(SingleInstance, AStaleSocketIsReplaced) {
  TempDir dir;
  auto path = dir.path / "app.test.sock";
  {
    // An instance that ended without removing its socket.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
  }
  ASSERT_TRUE(std::filesystem::exists(path));
  Received received;
  auto claimed = fw::claim_single_instance(path, {{"a"}, "/"}, received.handler());
  ASSERT_TRUE(claimed && *claimed);
  auto later = fw::claim_single_instance(path, {{"b"}, "/"}, Received().handler());
  ASSERT_TRUE(later && !*later);
  EXPECT_EQ(received.count(), 1u);
}

TEST(SingleInstance, OfTwoStartsAtOnceOneListensAndTheOtherHandsOver) {
  TempDir dir;
  auto path = dir.path / "app.test.sock";
  Received received[2];
  std::latch go(2);
  auto start = [&](int i) {
    go.arrive_and_wait();
    return fw::claim_single_instance(path, {{std::to_string(i)}, "/"}, received[i].handler());
  };
  auto a = std::async(std::launch::async, start, 0);
  auto b = std::async(std::launch::async, start, 1);
  auto ra = a.get(), rb = b.get();
  ASSERT_TRUE(ra && rb);
  ASSERT_NE(*ra == nullptr, *rb == nullptr);  // exactly one server
  int server = *ra ? 0 : 1;
  ASSERT_EQ(received[server].count(), 1u);
  EXPECT_EQ(received[server].messages[0].args, std::vector<std::string>{std::to_string(1 - server)});
}

TEST(SingleInstance, OversizedMalformedAndForeignMessagesAreDroppedUnanswered) {
  TempDir dir;
  auto path = dir.path / "app.test.sock";
  Received received;
  auto server = fw::claim_single_instance(path, {{}, "/"}, received.handler());
  ASSERT_TRUE(server && *server);

  std::string too_long = {0x00, 0x10, 0x00, 0x01};  // 1 MiB + 1
  EXPECT_EQ(raw_exchange(path, too_long + std::string(64, 'x')), "");
  std::string not_strings = R"({"args":[1],"cwd":"/"})";
  EXPECT_EQ(raw_exchange(path, std::string({0, 0, 0, static_cast<char>(not_strings.size())}) + not_strings), "");
  EXPECT_EQ(raw_exchange(path, std::string({0, 0})), "");  // cut short
  EXPECT_EQ(received.count(), 0u);

  // At the limit the message is heard.
  std::string arg(fw::kInstanceMessageLimit - 23, 'a');
  auto framed = fw::frame_instance_message({{arg}, "/"});
  ASSERT_EQ(framed.size() - 4, fw::kInstanceMessageLimit);
  EXPECT_EQ(raw_exchange(path, framed), "A");
  EXPECT_EQ(received.count(), 1u);

  // A server for another user hears nobody here.
  auto other_path = dir.path / "other.sock";
  Received other;
  auto foreign = fw::claim_single_instance(other_path, {{}, "/"}, other.handler(), ::geteuid() + 1);
  ASSERT_TRUE(foreign && *foreign);
  EXPECT_EQ(raw_exchange(other_path, fw::frame_instance_message({{"x"}, "/"})), "");
  EXPECT_EQ(other.count(), 0u);
  EXPECT_EQ(fw::peer_uid(-1), std::nullopt);
}

// A later start's message may end the running program (--quit) as soon as it runs: by then the
// later start must hold its answer, or it takes the program for gone and starts anew.
TEST(SingleInstance, TheRunningProgramAnswersALaterStartBeforeItActsOnTheMessage) {
  TempDir dir;
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  std::string restore = saved ? saved : "";
  ::setenv("XDG_RUNTIME_DIR", dir.path.c_str(), 1);
  int later = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  std::promise<std::string> held_when_acting;
  {
    testing_support::RunningApp running([&](fw::Builder& builder) {
      builder.component(fw::single_instance_component([&](fw::App&, std::vector<std::string>, std::string) {
        char answer = 0;
        bool held = ::recv(later, &answer, 1, MSG_PEEK | MSG_DONTWAIT) == 1;
        held_when_acting.set_value(held ? std::string(1, answer) : std::string());
      }));
    });
    auto path = fw::instance_socket_path("app.ruvadi.test");
    ASSERT_TRUE(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path->c_str());
    ASSERT_EQ(::connect(later, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    auto framed = fw::frame_instance_message({{"later", "--quit"}, "/"});
    ASSERT_EQ(::send(later, framed.data(), framed.size(), MSG_NOSIGNAL), static_cast<ssize_t>(framed.size()));
    EXPECT_EQ(held_when_acting.get_future().get(), "A");
  }
  ::close(later);
  if (saved) ::setenv("XDG_RUNTIME_DIR", restore.c_str(), 1);
  else ::unsetenv("XDG_RUNTIME_DIR");
}

TEST(SingleInstance, TheSocketLivesInTheRuntimeFolderOrAClosedFolderOfTheUsersOwn) {
  TempDir dir;
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  std::string restore = saved ? saved : "";
  ::setenv("XDG_RUNTIME_DIR", dir.path.c_str(), 1);
  EXPECT_EQ(fw::instance_socket_path("app.ruvadi.test").value(), dir.path / "app.ruvadi.test.sock");

  ::unsetenv("XDG_RUNTIME_DIR");
  std::string id = "app.ruvadi.test-" + dir.path.filename().string();
  auto own = std::filesystem::temp_directory_path() / (id + "-" + std::to_string(::geteuid()));
  auto path = fw::instance_socket_path(id);
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, own / (id + ".sock"));
  struct stat st {};
  ASSERT_EQ(::stat(own.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ::chmod(own.c_str(), 0755);  // open to others: refused
  EXPECT_FALSE(fw::instance_socket_path(id));
  std::filesystem::remove_all(own);
  EXPECT_FALSE(fw::instance_socket_path("a/b"));
  if (saved) ::setenv("XDG_RUNTIME_DIR", restore.c_str(), 1);
}

TEST(DeepLinks, ACommandLineWithExactlyOneListedLinkBecomesTheCurrentLink) {
  fw::DeepLinks links({"ruvadi"}, {"/opt/ruva", "RuvaDI://auth/callback?x", "--hidden", "https://a", "ruvadi:y"});
  EXPECT_EQ(links.start_links(), (std::vector<std::string>{"RuvaDI://auth/callback?x", "ruvadi:y"}));
  std::vector<std::string> told;
  links.on_new_link([&](const std::string& payload) { told.push_back(payload); });
  struct Case {
    std::vector<std::string> args;
    bool taken;
  } cases[] = {
      {{"/opt/ruva", "ruvadi://ask?text=a"}, true},
      {{"/opt/ruva", "ruvadi://a", "ruvadi://b"}, false},
      {{"/opt/ruva"}, false},
      {{"/opt/ruva", "other://a"}, false},
      {{"/opt/ruva", "ruvadi"}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(links.handle_cli_arguments(c.args), c.taken) << c.args.back();
  EXPECT_EQ(told, std::vector<std::string>{R"(["ruvadi://ask?text=a"])"});
  EXPECT_EQ(links.current(), "ruvadi://ask?text=a");
  fw::DeepLinks unconfigured({}, {});
  EXPECT_FALSE(unconfigured.handle_cli_arguments({"/opt/ruva", "ruvadi://x"}));
}

TEST(FakeNotifications, ClicksRunTheHandlerOnTheCallersThreadUntilDropped) {
  testing_support::RunningApp running;
  auto held = std::make_shared<int>(0);
  std::weak_ptr<int> watch = held;
  std::vector<std::thread::id> threads;
  ASSERT_TRUE(running.app().show_notification("t", "b", [held, &threads] {
    ++*held;
    threads.push_back(std::this_thread::get_id());
  }));
  held.reset();
  std::thread([&] { EXPECT_TRUE(running.fake().activate_notification(0)); }).join();
  EXPECT_TRUE(running.fake().activate_notification(0));
  ASSERT_EQ(threads.size(), 2u);
  EXPECT_NE(threads[0], threads[1]);
  EXPECT_EQ(*watch.lock(), 2);
  running.fake().drop_notification(0);
  EXPECT_TRUE(watch.expired());
  EXPECT_FALSE(running.fake().activate_notification(0));
  running.fake().fail("notify", "no service");
  auto failed = running.app().show_notification("t", "b");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "no service");
}

}  // namespace
