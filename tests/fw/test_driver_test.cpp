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

#include <string>

#include "fw/fake/test_driver.hpp"
#include "fw/fake_app.hpp"
#include "util/json.hpp"

namespace {

#ifdef _WIN32
using Socket = SOCKET;
void close_socket(Socket s) { closesocket(s); }
#else
using Socket = int;
void close_socket(Socket s) { close(s); }
#endif

// The harness's end: listens on a loopback port, takes the program's connection, then speaks
// one JSON line each way.
class Harness {
 public:
  Harness() {
#ifdef _WIN32
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
#endif
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 1);
    socklen_t size = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
  }
  ~Harness() {
    if (peer_) close_socket(*peer_);
    close_socket(listener_);
  }
  std::string address() const { return "tcp:127.0.0.1:" + std::to_string(port_); }
  void accept_program() { peer_ = accept(listener_, nullptr, nullptr); }

  util::Json request(util::Json request) {
    request["id"] = ++id_;
    std::string line = util::to_json_text(request) + "\n";
    send(*peer_, line.data(), static_cast<int>(line.size()), 0);
    std::string answer;
    char c;
    while (recv(*peer_, &c, 1, 0) == 1 && c != '\n') answer += c;
    auto parsed = util::parse_json(answer);
    EXPECT_TRUE(parsed) << answer;
    if (!parsed) return nullptr;
    EXPECT_EQ((*parsed)["id"], id_);
    return *parsed;
  }

 private:
  Socket listener_;
  std::optional<Socket> peer_;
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
  ASSERT_TRUE(fw::fake::connect_test_driver(running.fake(), harness.address()));
  harness.accept_program();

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

TEST(TestDriver, OnlyALoopbackPortIsTaken) {
  struct Case {
    const char* address;
    bool taken;
  };
  for (auto [address, taken] :
       {Case{"tcp:127.0.0.1:4000", true}, Case{"tcp:127.0.0.1:65535", true}, Case{"tcp:0.0.0.0:4000", false},
        Case{"tcp:10.0.0.1:4000", false}, Case{"tcp:127.0.0.1:", false}, Case{"tcp:127.0.0.1:0", false},
        Case{"tcp:127.0.0.1:65536", false}, Case{"tcp:127.0.0.1:40x", false}, Case{"/tmp/driver.sock", false}})
    EXPECT_EQ(fw::fake::parse_driver_address(address).has_value(), taken) << address;
}

}  // namespace
