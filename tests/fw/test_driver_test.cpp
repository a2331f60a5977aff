// The headless backend's driver channel: a harness outside the process plays the pages.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fw/headless/test_driver.hpp"
#include "fw/fake_app.hpp"
#include "fw/test_driver/driver_channel.hpp"
#include "fw/test_driver/driver_key.hpp"
#include "util/json.hpp"

namespace {

using namespace std::chrono_literals;

#ifdef _WIN32
using Socket = SOCKET;
void close_socket(Socket s) { closesocket(s); }
constexpr int kSendFlags = 0;
#else
using Socket = int;
void close_socket(Socket s) { close(s); }
// The program may close the channel under the harness's feet.
constexpr int kSendFlags = MSG_NOSIGNAL;
#endif

// A wait on `s` in `seconds` at most: a program that does nothing fails the test instead of holding it.
void limit_waits(Socket s, int seconds) {
#ifdef _WIN32
  DWORD limit = static_cast<DWORD>(seconds) * 1000;
#else
  timeval limit{.tv_sec = seconds, .tv_usec = 0};
#endif
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit), sizeof limit);
  setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&limit), sizeof limit);
}

// Whether `s` is readable within `seconds` (for a listener: a connection is queued).
bool readable(Socket s, int seconds) {
  fd_set ready;
  FD_ZERO(&ready);
  FD_SET(s, &ready);
  timeval limit{.tv_sec = seconds, .tv_usec = 0};
  return select(static_cast<int>(s) + 1, &ready, nullptr, nullptr, &limit) == 1;
}

// The harness's end: listens on a loopback port, takes the program's connection, answers its
// challenge, then speaks one JSON line each way.
class Harness {
 public:
  explicit Harness(int backlog = 1) {
#ifdef _WIN32
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
#endif
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    address_.sin_family = AF_INET;
    address_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&address_), sizeof address_);
    listen(listener_, backlog);
    socklen_t size = sizeof address_;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address_), &size);
    port_ = ntohs(address_.sin_port);
  }
  ~Harness() {
    if (peer_) close_socket(*peer_);
    for (Socket s : queued_) close_socket(s);
    close_listener();
  }
  std::string address() const { return "tcp:127.0.0.1:" + std::to_string(port_); }
  void accept_program() {
    peer_ = accept(listener_, nullptr, nullptr);
    limit_waits(*peer_, 30);
  }
  // Connections nobody accepts fill the accept queue of a listener made with backlog 0: the
  // system then lets the next connection's SYN go unanswered.
  void fill_accept_queue() {
    Socket s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_EQ(connect(s, reinterpret_cast<sockaddr*>(&address_), sizeof address_), 0);
    queued_.push_back(s);
    ASSERT_TRUE(readable(listener_, 30)) << "the connection never reached the accept queue";
  }
  // The listener goes away: a connection still waiting for it is refused.
  void close_listener() {
    if (listener_ != Socket(~0)) close_socket(std::exchange(listener_, Socket(~0)));
  }
  // Sends one line that never ends, up to `most` bytes, until the program closes the channel;
  // the bytes it took.
  std::size_t send_endless_line(std::size_t most) {
    const std::string chunk(64 << 10, 'x');
    std::size_t sent = 0;
    while (sent < most) {
      auto n = send(*peer_, chunk.data(), static_cast<int>(chunk.size()), kSendFlags);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    return sent;
  }
  // Sends one byte of an answer that never ends every `interval`, until the program closes the
  // channel or `most` bytes went; the bytes sent.
  std::size_t drip_until_closed(std::chrono::milliseconds interval, std::size_t most) {
    std::size_t sent = 0;
    while (sent < most) {
      if (send(*peer_, "x", 1, kSendFlags) != 1) break;
      ++sent;
      fd_set ready;
      FD_ZERO(&ready);
      FD_SET(*peer_, &ready);
      timeval wait{.tv_sec = 0, .tv_usec = static_cast<long>(interval.count() * 1000)};
      char c;
      if (select(static_cast<int>(*peer_) + 1, &ready, nullptr, nullptr, &wait) == 1 && recv(*peer_, &c, 1, 0) <= 0)
        break;  // the program closed the channel
    }
    return sent;
  }
  // Whether the program connected (it does so before connect_test_driver returns).
  bool program_connected() {
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(listener_, &ready);
    timeval now{};
    return select(static_cast<int>(listener_) + 1, &ready, nullptr, nullptr, &now) == 1;
  }
  // The harness hangs up its sending side: the program reads the end of the channel.
  void close_sending() {
#ifdef _WIN32
    shutdown(*peer_, SD_SEND);
#else
    shutdown(*peer_, SHUT_WR);
#endif
  }
  void send_line(const std::string& line) { send(*peer_, line.data(), static_cast<int>(line.size()), 0); }
  std::string read_line() {
    std::string line;
    char c;
    while (recv(*peer_, &c, 1, 0) == 1) {
      line += c;
      if (c == '\n') break;
    }
    return line;
  }
  // Everything the program sends until it closes the channel.
  std::string read_to_end() {
    std::string all;
    char buffer[256];
    for (int n; (n = static_cast<int>(recv(*peer_, buffer, sizeof buffer, 0))) > 0;) all.append(buffer, n);
    return all;
  }
  // The program connected under a new key and the challenge answered: ready for requests.
  void join(testing_support::RunningApp& running) {
    auto key = *fw::new_test_driver_key();
    ASSERT_TRUE(fw::headless::connect_test_driver(running.fake(), address(), key));
    accept_program();
    prove(key);
  }
  // Answers the challenge as the harness that holds `key` does.
  void prove(const std::string& key) {
    auto answer = fw::answer_driver_challenge(key, read_line());
    ASSERT_TRUE(answer) << answer.error();
    send_line(*answer);
  }

  util::Json request(util::Json request) {
    request["id"] = ++id_;
    send_line(util::to_json_text(request) + "\n");
    std::string answer = read_line();
    auto parsed = util::parse_json(answer);
    EXPECT_TRUE(parsed) << answer;
    if (!parsed) return nullptr;
    EXPECT_EQ((*parsed)["id"], id_);
    return *parsed;
  }

 private:
  Socket listener_;
  sockaddr_in address_{};
  std::optional<Socket> peer_;
  std::vector<Socket> queued_;
  unsigned short port_ = 0;
  int id_ = 0;
};

TEST(TestDriver, AHarnessPlaysThePagesReadsWindowsEventsAndTheLogAndEndsTheProgram) {
  testing_support::RunningApp running([](fw::Builder& builder) {
    builder.invoke_handler([](fw::App&, fw::Invocation& call) {
      if (call.command == "picture") {
        call.responder.resolve_raw(fw::RawPayload{{0x89, 'P', 'N', 'G', 0}, {{"x-kind", "png"}}});
        return true;
      }
      if (call.command != "echo") return false;
      if (call.label != "main")
        call.responder.reject("only the main page may echo");
      else
        call.responder.resolve_json(std::get<std::string>(call.body));
      return true;
    });
  });
  Harness harness;
  harness.join(running);

  auto echoed =
      harness.request({{"op", "invoke"}, {"label", "main"}, {"command", "echo"}, {"args", {{"b", 1}, {"a", 2}}}});
  EXPECT_EQ(echoed["ok"], true);
  EXPECT_EQ(util::to_json_text(echoed["value"]), R"({"b":1,"a":2})");  // the page's key order survives
  auto refused = harness.request({{"op", "invoke"}, {"label", "chat-1"}, {"command", "echo"}, {"args", {}}});
  EXPECT_EQ(refused["ok"], false);
  EXPECT_EQ(refused["error"], "only the main page may echo");

  auto raw = harness.request({{"op", "invoke"}, {"label", "main"}, {"command", "picture"}, {"args", {}}});
  EXPECT_EQ(util::to_json_text(raw["value"]), R"({"bytes":5,"headers":{"x-kind":"png"},"base64":"iVBORwA="})");

  auto windows = harness.request({{"op", "windows"}});
  ASSERT_TRUE(windows["value"].contains("main"));
  EXPECT_EQ(windows["value"]["main"]["visible"], false);
  ASSERT_TRUE(running.app().set_size("main", fw::Size{640, 480.5}));
  running.settle();
  EXPECT_EQ(harness.request({{"op", "windows"}})["value"]["main"]["size"], util::Json::parse("[640, 480.5]"));

  auto listened = harness.request(
      {{"op", "invoke"}, {"label", "main"}, {"command", "plugin:event|listen"}, {"args", {{"event", "ping"}}}});
  EXPECT_EQ(listened["ok"], true);
  ASSERT_TRUE(running.app().emit_to("main", "ping", R"({"n":1})"));
  running.settle();
  auto events = harness.request({{"op", "events"}, {"label", "main"}});
  EXPECT_EQ(util::to_json_text(events["value"]), R"([{"event":"ping","payload":{"n":1}}])");

  auto log = harness.request({{"op", "log"}});
  EXPECT_EQ(log["value"][0], "create main hidden index.html");

  EXPECT_EQ(harness.request({{"op", "teleport"}})["error"], "unknown op: teleport");
  EXPECT_EQ(harness.request({{"op", "exit"}, {"code", 3}})["ok"], true);
  // The answer comes before the exit, so the test waits for the loop to end on its own.
  EXPECT_EQ(running.join(), 3);
}

// A quit with calls in flight: the calls the loop did not take before it ended are answered
// with the refusal as it ends, so the harness has every answer and the process need not wait.
TEST(TestDriver, CallsInFlightWhenTheProgramQuitsAreAllAnswered) {
  std::promise<void> held;
  std::promise<void> release;
  auto released = release.get_future().share();
  testing_support::RunningApp running([&](fw::Builder& builder) {
    builder.invoke_handler([&, released](fw::App&, fw::Invocation& call) {
      if (call.command == "hold") {
        held.set_value();
        released.wait();  // the loop waits here while the quit and the calls queue up behind
      }
      call.responder.resolve_json("null");
      return true;
    });
  });
  Harness harness;
  harness.join(running);

  auto& backend = running.fake();
  harness.send_line(R"({"id":1,"op":"invoke","label":"main","command":"hold","args":{}})" "\n");
  held.get_future().wait();
  const auto posts = backend.posts();
  harness.send_line(R"({"id":2,"op":"exit","code":4})" "\n");
  EXPECT_EQ(util::parse_json(harness.read_line()).value_or(nullptr)["ok"], true);  // answered before the end
  while (backend.posts() < posts + 1) std::this_thread::yield();  // the quit is queued
  constexpr int kCalls = 50;
  for (int id = 3; id < 3 + kCalls; ++id) {
    util::Json call = {{"id", id}, {"op", "invoke"}, {"label", "main"}, {"command", "echo"}};
    harness.send_line(util::to_json_text(call) + "\n");
  }
  while (backend.posts() < posts + 1 + kCalls) std::this_thread::yield();
  release.set_value();

  std::map<int, std::string> answers;
  for (int n = 0; n < 1 + kCalls; ++n) {
    auto parsed = util::parse_json(harness.read_line());
    ASSERT_TRUE(parsed) << "answers so far: " << answers.size();
    answers[(*parsed)["id"].get<int>()] = (*parsed)["ok"] == true ? "ok" : (*parsed)["error"].get<std::string>();
  }
  EXPECT_EQ(answers[1], "ok");
  for (int id = 3; id < 3 + kCalls; ++id) EXPECT_EQ(answers[id], "the program is ending") << id;
  EXPECT_EQ(running.join(), 4);
}

// Any local user may listen on the port the variable names: a listener that cannot prove the key
// gets the challenge and nothing else, and the program logs why it closed the channel.
TEST(TestDriver, AListenerWithoutTheKeyGetsOnlyTheChallengeAndIsLogged) {
  std::atomic<int> calls = 0;
  testing_support::RunningApp running([&](fw::Builder& builder) {
    builder.invoke_handler([&](fw::App&, fw::Invocation& call) {
      ++calls;
      call.responder.resolve_json("\"secret\"");
      return true;
    });
  });
  const std::string request = R"({"id":1,"op":"invoke","label":"main","command":"read","args":{}})" "\n";
  struct Case {
    const char* what;
    std::function<void(Harness&, const std::string& challenge)> act;
    const char* logged;
  };
  auto key = *fw::new_test_driver_key();
  auto other_key = *fw::new_test_driver_key();
  for (const auto& [what, act, logged] : {
           Case{"an answer under another key",
                [&](Harness& h, const std::string& challenge) {
                  h.send_line(*fw::answer_driver_challenge(other_key, challenge) + request);
                },
                "test driver: refused: the listener: its answer does not prove the key\n"},
           Case{"a request in place of the answer", [&](Harness& h, const std::string&) { h.send_line(request + request); },
                "test driver: refused: the listener: its first line is not an answer to the challenge\n"},
           Case{"the challenge sent back",
                [&](Harness& h, const std::string& challenge) {
                  h.send_line(R"({"answer":)" + util::to_json_text(util::parse_json(challenge)->at("challenge")) + "}\n");
                },
                "test driver: refused: the listener: its answer does not prove the key\n"},
           Case{"no answer before it hung up", [](Harness& h, const std::string&) { h.close_sending(); },
                "test driver: refused: the listener closed the channel without answering the challenge\n"},
           // Far more than the system's buffers hold: the program must have stopped reading.
           Case{"a line without end",
                [](Harness& h, const std::string&) { EXPECT_LT(h.send_endless_line(64 << 20), 64u << 20); },
                "test driver: refused: the listener sent 4096 bytes without answering the challenge\n"},
       }) {
    SCOPED_TRACE(what);
    Harness impostor;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(fw::headless::connect_test_driver(running.fake(), impostor.address(), key));
    impostor.accept_program();
    auto challenge = impostor.read_line();
    ASSERT_TRUE(challenge.starts_with(R"({"challenge":")")) << challenge;
    act(impostor, challenge);
    EXPECT_EQ(impostor.read_to_end(), "");  // closed with nothing after the challenge
    auto log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log, logged);
    EXPECT_EQ(log.find(key), std::string::npos);
  }
  EXPECT_EQ(calls, 0);

  // Without a key in the environment the program does not connect at all.
  Harness listener;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(fw::headless::connect_test_driver(running.fake(), listener.address(), std::nullopt));
  EXPECT_FALSE(listener.program_connected());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "test driver: refused: no key in the environment (RUVA_TEST_DRIVER_KEY); not connecting\n");
}

// The listener's answer has one limit as a whole: one that sends a byte at a time, each well
// within the limit, is let go once the limit has passed since the challenge.
TEST(TestDriver, AListenerThatDripsItsAnswerIsLetGoAtTheLimitOfTheWholeAnswer) {
  testing_support::RunningApp running;
  fw::set_driver_answer_time_limit_for_tests(300ms);
  auto key = *fw::new_test_driver_key();
  Harness impostor;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(fw::headless::connect_test_driver(running.fake(), impostor.address(), key));
  impostor.accept_program();
  ASSERT_TRUE(impostor.read_line().starts_with(R"({"challenge":")"));
  // A byte every 20 ms: 15 of them fill the limit; 200 would be far past it.
  const auto dripped = impostor.drip_until_closed(20ms, 200);
  fw::set_driver_answer_time_limit_for_tests(std::nullopt);
  EXPECT_LT(dripped, 200u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "test driver: refused: the listener did not answer the challenge in time\n");
}

// The system retries a connection whose SYN a full accept queue dropped for two minutes, and the
// program connects on the thread that starts it.
TEST(TestDriver, AListenerThatTakesNoConnectionHoldsTheStartOnlyBriefly) {
  testing_support::RunningApp running;
  Harness impostor(/*backlog=*/0);
  impostor.fill_accept_queue();
  auto key = *fw::new_test_driver_key();
  std::promise<util::Result<void>> connecting;
  auto connected = connecting.get_future();
  std::thread start(
      [&] { connecting.set_value(fw::headless::connect_test_driver(running.fake(), impostor.address(), key)); });
  bool in_time = connected.wait_for(fw::kDriverConnectLimit + 10s) == std::future_status::ready;
  if (!in_time) impostor.close_listener();  // the connect is refused at its next try, so the test ends
  start.join();
  EXPECT_TRUE(in_time) << "the connect held its thread";
  auto result = connected.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "cannot connect to the test driver at port " + impostor.address().substr(14) +
                                ": the listener took no connection within 2 s");
}

TEST(TestDriver, OnlyALoopbackPortIsTaken) {
  struct Case {
    const char* address;
    bool taken;
  };
  for (auto [address, taken] :
       {Case{"tcp:127.0.0.1:4000", true}, Case{"tcp:127.0.0.1:65535", true}, Case{"tcp:0.0.0.0:4000", false},
        Case{"tcp:10.0.0.1:4000", false}, Case{"tcp:127.0.0.1:", false}, Case{"tcp:127.0.0.1:0", false},
        Case{"tcp:127.0.0.1:65536", false}, Case{"tcp:127.0.0.1:40x", false}, Case{"/tmp/driver.sock", false}})
    EXPECT_EQ(fw::headless::parse_driver_address(address).has_value(), taken) << address;
}

}  // namespace
