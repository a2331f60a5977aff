#include "fw/instance/single_instance.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "fw/desktop/deep_link.hpp"
#include "fw/instance/instance_channel.hpp"
#include "fw/fake_app.hpp"
#include "fw/instance_peer.hpp"
#include "support/rendezvous.hpp"

using namespace ruva;
using testing_support::ChannelPlace;
using testing_support::raw_exchange;
using testing_support::RawPeer;

namespace {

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

  for (const char* bad : {R"(["a"])", R"({"args":"a","cwd":""})", R"({"args":["a",1],"cwd":""})", R"({"args":["a"]})",
                          R"({"args":["a"],"cwd":null})", "{", ""})
    EXPECT_FALSE(fw::parse_instance_message(bad)) << bad;
}

TEST(SingleInstance, ALaterStartHandsItsArgumentsToTheRunningOne) {
  ChannelPlace place;
  auto path = place.channel("app.test.sock");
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
  ChannelPlace place;
  auto path = place.channel("app.test.sock");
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

  auto ending = fw::claim_single_instance(
      path, {{"ending"}, "/"}, [](fw::InstanceMessage, const fw::InstanceServer::Acknowledge&) { return false; });
  ASSERT_TRUE(ending && *ending);
  EXPECT_FALSE(fw::forward_to_running_instance(path, {{"third"}, "/"}));
}

// An instance still starting takes connections but no messages yet: a start that may only hand over
// offers its message again until it is taken; one try gives up at once.
TEST(SingleInstance, ForwardingWithAttemptsWaitsOutAnInstanceStillStarting) {
  ChannelPlace place;
  auto path = place.channel("app.test.sock");
  std::atomic<int> offered{0};
  Received received;
  auto handler = received.handler();
  auto starting = fw::claim_single_instance(
      path, {{"first"}, "/"}, [&](fw::InstanceMessage message, const fw::InstanceServer::Acknowledge& ack) {
        if (++offered < 3) return false;  // its event loop does not run yet
        return handler(std::move(message), ack);
      });
  ASSERT_TRUE(starting && *starting);
  EXPECT_FALSE(fw::forward_to_running_instance(path, {{"once"}, "/"}));
  EXPECT_TRUE(fw::forward_to_running_instance(path, {{"--new-chat"}, "/"}, fw::kHandOverAttempts));
  EXPECT_EQ(offered.load(), 3);
  ASSERT_EQ(received.count(), 1u);
  EXPECT_EQ(received.messages[0].args, (std::vector<std::string>{"--new-chat"}));
}

TEST(SingleInstance, OfTwoStartsAtOnceOneListensAndTheOtherHandsOver) {
  ChannelPlace place;
  auto path = place.channel("app.test.sock");
  Received received[2];
  std::unique_ptr<fw::InstanceServer> servers[2];
  std::string failures[2];
  testing_support::Rendezvous go(2);
  auto start = [&](int i) {
    go.arrive_and_wait();
    auto claimed = fw::claim_single_instance(path, {{std::to_string(i)}, "/"}, received[i].handler());
    if (claimed)
      servers[i] = std::move(*claimed);
    else
      failures[i] = claimed.error();
  };
  std::thread a(start, 0), b(start, 1);
  a.join();
  b.join();
  ASSERT_EQ(failures[0] + failures[1], "");
  ASSERT_NE(servers[0] == nullptr, servers[1] == nullptr);  // exactly one server
  int server = servers[0] ? 0 : 1;
  ASSERT_EQ(received[server].count(), 1u);
  EXPECT_EQ(received[server].messages[0].args, std::vector<std::string>{std::to_string(1 - server)});
}

TEST(SingleInstance, OversizedMalformedAndForeignMessagesAreDroppedUnanswered) {
  ChannelPlace place;
  auto path = place.channel("app.test.sock");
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
  auto other_path = place.channel("other.sock");
  Received other;
  ASSERT_FALSE(fw::current_user_id().empty());
  auto foreign = fw::claim_single_instance(other_path, {{}, "/"}, other.handler(), fw::current_user_id() + "0");
  ASSERT_TRUE(foreign && *foreign);
  EXPECT_EQ(raw_exchange(other_path, fw::frame_instance_message({{"x"}, "/"})), "");
  EXPECT_EQ(other.count(), 0u);
}

// A later start's message may end the running program (--quit) as soon as it runs: by then the
// later start must hold its answer, or it takes the program for gone and starts anew.
TEST(SingleInstance, TheRunningProgramAnswersALaterStartBeforeItActsOnTheMessage) {
  ChannelPlace place;
  place.use_as_runtime_folder();
  std::unique_ptr<RawPeer> later;
  std::promise<std::optional<char>> held_when_acting;
  {
    testing_support::RunningApp running([&](fw::Builder& builder) {
      builder.component(fw::single_instance_component(
          [&](fw::App&, std::vector<std::string>, std::string) { held_when_acting.set_value(later->peek()); }));
    });
    auto path = fw::instance_socket_path("app.ruvadi.test");
    ASSERT_TRUE(path);
    later = std::make_unique<RawPeer>(*path);
    ASSERT_TRUE(later->connected());
    ASSERT_TRUE(later->send(fw::frame_instance_message({{"later", "--quit"}, "/"})));
    EXPECT_EQ(held_when_acting.get_future().get(), 'A');
  }
}

// A restart's new process claims the channel for itself. The old process takes no messages once
// its loop ended, so a channel it still listened on would hold that start up, or hand its start to
// a program on its way out: by the time the new process starts, nobody listens there.
TEST(SingleInstance, ARestartClosesTheChannelBeforeTheNewProcessStarts) {
  ChannelPlace place;
  place.use_as_runtime_folder();
  auto path = fw::instance_socket_path("app.ruvadi.test");
  ASSERT_TRUE(path);
  testing_support::RunningApp running([](fw::Builder& builder) {
    builder.component(fw::single_instance_component([](fw::App&, std::vector<std::string>, std::string) {}));
  });
  auto listens = [&] {
    auto peer = fw::instance_channel::connect(*path);
    return peer && *peer;
  };
  ASSERT_TRUE(listens());
  std::optional<bool> listened_at_new_start;
  running.fake().before("restart", [&] { listened_at_new_start = listens(); });
  running.app().restart();
  running.join();
  ASSERT_EQ(listened_at_new_start, std::optional<bool>(false));
  auto ops = running.fake().operations();
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "restart"), 1);

  // The new process becomes the running instance and hears later starts.
  Received received;
  auto claimed = fw::claim_single_instance(*path, {{"restarted"}, "/"}, received.handler());
  ASSERT_TRUE(claimed && *claimed);
  EXPECT_TRUE(fw::forward_to_running_instance(*path, {{"later"}, "/"}));
  EXPECT_EQ(received.count(), 1u);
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
