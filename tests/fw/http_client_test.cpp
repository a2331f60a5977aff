// The HTTP client itself: TLS trust, failure texts that keep keys out, the pause of a transfer
// whose reader falls behind, and the head's lines as the transport hands them over.
#include "fw/http/http_client.hpp"

#include <gtest/gtest.h>

#include <future>

#include "fw/http/http_transport.hpp"
#include "support/https_server.hpp"

using namespace ruva;
using testing_support::HttpsServer;
using testing_support::Reply;

namespace {

// A port on 127.0.0.1 that refuses connections.
int closed_port() {
  // The port is taken only to obtain a number that was free; the object ends with this function,
  // before the number is used.
  testing_support::SilentPort taken;
  return taken.port();
}

// The query and both header values contain the word SECRET, so one search of the error text covers
// all three.
TEST(HttpClient, FailuresAreTransportTextsWithoutTheQueryOrHeaderValues) {
  HttpsServer server;
  server.route("/", [](const auto&) { return Reply{.body = "never"}; });
  struct Case {
    const char* name;
    std::string url;
    bool trusts_server;
    const char* expected_part;
  } cases[] = {
      // Only the test option makes the server's certificate trusted.
      {"unknown certificate", server.url("/?key=SECRET-QUERY&x=1"), false, "certificate"},
      {"refused connection", "https://127.0.0.1:" + std::to_string(closed_port()) + "/v1?api_key=SECRET-QUERY", true,
       "error sending request: "},
  };
  for (const auto& c : cases) {
    // A server without TLS (the Windows build's) has no certificate to refuse.
    if (!server.tls() && std::string_view(c.expected_part) == "certificate") continue;
    // Without the CA file the client has no reason to trust the server, and the transfer must fail
    // on its certificate.
    fw::HttpClient client(c.trusts_server ? fw::HttpClientOptions{server.ca_file()} : fw::HttpClientOptions{});
    auto transfer = client.start(fw::HttpRequest{
        .url = c.url, .headers = {{"x-api-key", "SECRET-HEADER"}, {"Authorization", "Bearer SECRET-TOKEN"}}});
    auto head = transfer->wait_head();
    ASSERT_FALSE(head) << c.name;
    EXPECT_TRUE(head.error().starts_with("error sending request: ")) << c.name << ": " << head.error();
    EXPECT_NE(head.error().find(c.expected_part), std::string::npos) << c.name << ": " << head.error();
    EXPECT_EQ(head.error().find("SECRET"), std::string::npos) << c.name << ": " << head.error();
  }
  // Neither failed transfer got as far as a request that the server recorded.
  EXPECT_TRUE(server.requests().empty());

  // With the CA file the same server answers, so the earlier failure was about trust and not about
  // the server.
  fw::HttpClient trusting({server.ca_file()});
  auto head = trusting.start(fw::HttpRequest{.url = server.url("/")})->wait_head();
  ASSERT_TRUE(head) << head.error();
  EXPECT_EQ(head->status, 200);
}

TEST(HttpClient, AReaderThatFallsBehindPausesItsTransferAndLosesNothing) {
  HttpsServer server;
  // 6 MiB, sent as 96 chunks of 64 KiB.
  constexpr std::size_t kTotal = 6u << 20;
  // The first term alone repeats every 256 bytes, so a lost or swapped chunk would go unnoticed.
  // The second term shifts the pattern: byte 0 is 0, while byte 65536 is 15.
  auto byte_at = [](std::size_t i) { return static_cast<char>((i * 31 + i / 4099) & 0xff); };
  std::atomic<bool> server_done{false};
  server.route("/big", [&](const auto&) {
    return Reply{.stream = [&](const auto& write) {
      std::string chunk(64 * 1024, '\0');
      for (std::size_t sent = 0; sent < kTotal; sent += chunk.size()) {
        for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = byte_at(sent + i);
        if (!write(chunk)) return;
      }
      // Reached only after the last chunk was accepted, so a false value at the pause means the
      // server was stopped midway.
      server_done = true;
    }};
  });
  fw::HttpClient client({server.ca_file()});
  auto transfer = client.start(fw::HttpRequest{.url = server.url("/big")});
  std::promise<std::size_t> paused;
  transfer->on_pause([&](std::size_t buffered) { paused.set_value(buffered); });
  ASSERT_TRUE(transfer->wait_head());
  auto pause = paused.get_future();
  // Nothing is read before this point, so the buffer has to fill up. The time limit turns a
  // missing pause into a failure instead of a hang.
  ASSERT_EQ(pause.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  auto buffered = pause.get();
  EXPECT_GE(buffered, fw::HttpClient::kBufferLimit);
  // The buffer may pass the limit, because data that has already arrived is kept, but by less than
  // 64 KiB.
  EXPECT_LT(buffered, fw::HttpClient::kBufferLimit + 64 * 1024);
  EXPECT_FALSE(server_done.load());

  std::size_t received = 0;
  std::size_t mismatches = 0;
  for (;;) {
    auto chunk = transfer->wait_read();
    ASSERT_TRUE(chunk) << chunk.error();
    // An empty chunk value marks the end of the body; an error would have failed the line above.
    if (!*chunk) break;
    // Mismatches are counted rather than asserted per byte, which would mean over six million
    // checks. `received` also serves as the position in the pattern.
    for (auto b : **chunk) mismatches += static_cast<char>(b) != byte_at(received++);
  }
  EXPECT_EQ(received, kTotal);
  EXPECT_EQ(mismatches, 0u);
}

// Folded lines (a line starting with a space or tab) continue the last field; every value is
// trimmed, also when the field or the fold is empty.
TEST(HttpClient, HeadLinesBecomeTrimmedFields) {
  using Fields = fw::HttpHeaders;
  // A fold joins with one space, so "x" and " \t y  " give "x y". An empty field or an empty fold
  // adds no space: the results are "y" and "x".
  struct Case {
    const char* name;
    std::vector<std::string_view> lines;
    int status;
    Fields fields;
  } cases[] = {
      {"plain", {"HTTP/1.1 200 OK", "A: x", "B:y  "}, 200, {{"A", "x"}, {"B", "y"}}},
      {"a fold", {"HTTP/1.1 200 OK", "A: x", " \t y  "}, 200, {{"A", "x y"}}},
      {"a fold of an empty field", {"HTTP/1.1 200 OK", "A:", "  y"}, 200, {{"A", "y"}}},
      {"an empty fold", {"HTTP/1.1 200 OK", "A: x", " \t "}, 200, {{"A", "x"}}},
      {"an informational answer first", {"HTTP/1.1 100 Continue", "C: 1", "", "HTTP/2 204", "D: 2"}, 204, {{"D", "2"}}},
  };
  for (const auto& c : cases) {
    // Lines are fed straight into the parser's state, so no server or connection is involved.
    auto state = std::make_shared<fw::HttpTransfer::State>();
    for (auto line : c.lines) ASSERT_TRUE(fw::HttpClient::Impl::head_line(*state, line)) << c.name;
    // The empty line ends the head. In the informational case an earlier one ends the 100 answer,
    // and the status line after it starts afresh, so `C` is dropped and only `D` remains.
    ASSERT_TRUE(fw::HttpClient::Impl::head_line(*state, "")) << c.name;
    ASSERT_TRUE(state->head_ready) << c.name;
    EXPECT_EQ(state->head.status, c.status) << c.name;
    EXPECT_EQ(state->head.headers, c.fields) << c.name;
  }
}

}  // namespace
