// The pages' fetch facility through its framework commands, against a loopback HTTPS server.
#include <gtest/gtest.h>
#include <zlib.h>

#include <ranges>

#include "fw/fake_app.hpp"
#include "fw/http/http.hpp"
#include "fw/plugin_calls.hpp"
#include "support/https_server.hpp"
#include "util/base64.hpp"
#include "util/clock.hpp"

using namespace ruva;
using testing_support::Gate;
using testing_support::HttpsServer;
using testing_support::Reply;
using testing_support::SeenRequest;
using util::Json;

namespace {

// Adding 16 to the window bits makes zlib write a gzip header and trailer, the format that
// "Content-Encoding: gzip" announces. The buffer is 64 bytes longer than the input, so a single
// deflate call with Z_FINISH takes the repetitive text used here in one go, and total_out then
// trims the string to the bytes produced.
std::string gzip(const std::string& text) {
  z_stream z{};
  deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out(text.size() + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Gathers each value sent under a name, in the order of the request's headers, so that repeated
// headers show up. Just the received name is lowercased, so `name` must be given in lower case:
// "X-API-KEY" matches "x-api-key", but a capital in the argument would match nothing.
std::vector<std::string> values(const SeenRequest& r, std::string_view name) {
  std::vector<std::string> out;
  auto same = [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; };
  for (const auto& [n, v] : r.headers)
    if (std::equal(n.begin(), n.end(), name.begin(), name.end(), same)) out.push_back(v);
  return out;
}

// Every test gets its own server and its own app, whose HTTP component is given the server's CA
// file, and calls the commands as window "chat-1". A request takes three steps: fetch answers an
// id, fetch_send takes that id and answers the head with a responseId, and fetch_read_body takes
// the responseId and answers one chunk per call.
class PageFetch : public testing::Test {
 protected:
  // Outlives the client: its deadline thread may still be waiting on it when a test ends.
  util::VirtualClock clock;
  // Must be declared before `running`, whose setup reads ca_file(). Members are destroyed in
  // reverse order, so the app is gone before the server and the clock.
  HttpsServer server;
  testing_support::RunningApp running{[this](fw::Builder& b) { b.component(fw::http_component({server.ca_file()})); },
                                      {},
                                      testing_support::shipped_context()};

  // Returns while the command is still running, for tests that must move the clock or cancel
  // before the answer can come.
  std::future<fw::InvokeReply> invoke(const std::string& command, const Json& args) {
    return testing_support::invoke(running.app(), "chat-1", "plugin:http|" + command, args);
  }
  // Blocks until the answer is there, so it suits commands that need nothing further from the test
  // to finish.
  std::string call(const std::string& command, const Json& args) {
    return testing_support::call(running.app(), "chat-1", "plugin:http|" + command, args);
  }
  // Starts from a plain GET with every field present, then lets `extra` replace fields by key:
  // {"method", "POST"} overwrites "GET" and leaves the rest. A null maxRedirections means a limit
  // of 20, as the redirect test shows.
  static Json request(const std::string& url, Json extra = Json::object()) {
    Json r{{"method", "GET"},
           {"url", url},
           {"headers", Json::array()},
           {"body", nullptr},
           {"maxRedirections", nullptr},
           {"connectTimeout", nullptr}};
    for (auto& [k, v] : extra.items()) r[k] = v;
    return r;
  }
  // Prepares and sends: the head as JSON, or the rejection text as a JSON string.
  Json head_of(const Json& r) {
    // The answer to fetch is the id as decimal text. A refusal here is no number and would make
    // stoull throw, so tests that expect fetch itself to refuse use call() directly.
    auto rid = call("fetch", r);
    auto head = call("fetch_send", {{"rid", std::stoull(rid)}});
    // Both outcomes come back as Json, so a caller can compare a rejection directly and use
    // is_object() to tell a real head from one.
    return head.starts_with("rejected: ") ? Json(head) : *util::parse_json(head);
  }
  // The whole body, chunk by chunk.
  std::string body_of(const Json& head) {
    std::string body;
    for (;;) {
      auto chunk = call("fetch_read_body", {{"rid", head["responseId"]}});
      // "null" marks the end of the body; an empty body gives it on the first read.
      if (chunk == "null") return body;
      // A rejection in mid-body ends the loop. Its text is added in angle brackets after what was
      // read, so the caller's comparison fails and shows the reason.
      if (!chunk.starts_with("raw:")) return body + "<" + chunk + ">";
      body += chunk.substr(4);
    }
  }
  // Searches from the newest request back, so a test that hits the same path in a loop sees the
  // request of the current round.
  SeenRequest last_request_to(const std::string& path) {
    for (auto& r : std::views::reverse(server.requests()))
      if (r.path == path) return r;
    // ADD_FAILURE marks the test as failed but does not leave the function, so an empty request is
    // returned for the caller's checks.
    ADD_FAILURE() << "no request reached " << path;
    return {};
  }
};

TEST_F(PageFetch, RequestsGoOutWithMethodHeadersAndBinaryBodyAndAnswerTheirHead) {
  server.route("/echo", [](const SeenRequest&) {
    return Reply{.headers = {{"x-order", "2"}, {"x-order", "1"}}, .body = "answer"};
  });
  // Holds each byte value once, from 255 down to 0. A step that treated the body as text or
  // stopped at a NUL would change what the server receives.
  std::vector<std::uint8_t> binary(256);
  for (int i = 0; i < 256; ++i) binary[i] = static_cast<std::uint8_t>(255 - i);
  struct Case {
    const char* method;
    std::optional<std::vector<std::uint8_t>> body;
  } cases[] = {{"GET", std::nullopt}, {"POST", binary}, {"PUT", std::vector<std::uint8_t>{0, 10, 13, 0}}};
  for (const auto& c : cases) {
    auto head = head_of(request(
        server.url("/echo?q=1"),
        {{"method", c.method},
         {"headers", Json::array({Json::array({"X-Test", "abc"}), Json::array({"Content-Type", "application/x-bin"})})},
         {"body", c.body ? Json(util::base64_encode(*c.body)) : Json(nullptr)}}));
    ASSERT_TRUE(head.is_object()) << c.method << ": " << head;
    EXPECT_EQ(head["status"], 200);
    EXPECT_EQ(head["statusText"], "OK");
    EXPECT_EQ(head["url"], server.url("/echo?q=1"));
    // The server sends 2 before 1, so headers that had been sorted on the way would show up as
    // ["1", "2"].
    Json order = Json::array();
    for (const auto& h : head["headers"])
      if (h[0] == "x-order") order.push_back(h[1]);
    EXPECT_EQ(order, Json::array({"2", "1"})) << "headers keep the order they came in";
    EXPECT_EQ(body_of(head), "answer");

    // `path` leaves out the query and `target` keeps it, so the lookup uses "/echo" while the full
    // "/echo?q=1" is checked below.
    auto seen = last_request_to("/echo");
    EXPECT_EQ(seen.method, c.method);
    EXPECT_EQ(seen.target, "/echo?q=1");
    EXPECT_EQ(seen.header("x-test"), "abc");
    std::string sent = c.body ? std::string(c.body->begin(), c.body->end()) : "";
    EXPECT_EQ(seen.body, sent) << c.method;
  }
}

// These refusals come from fetch itself, before there is an id to send. The CR LF in the second
// case would otherwise end the header line and begin another one; the third body has spaces and a
// "!", which are not Base64 characters.
TEST_F(PageFetch, MalformedRequestsAreRefusedWhenPrepared) {
  struct Case {
    Json change;
    const char* refusal;
  } cases[] = {
      {{{"method", "GE T"}}, "rejected: error sending request: invalid method"},
      {{{"headers", Json::array({Json::array({"X-Injected", "a\r\nHost: elsewhere"})})}},
       "rejected: error sending request: invalid value of header X-Injected"},
      {{{"body", "not base64!"}},
       "rejected: invalid args `body` for command plugin:http|fetch: expected Base64 text or null"},
      {{{"maxRedirections", -1}},
       "rejected: invalid args `maxRedirections` for command plugin:http|fetch: expected a non-negative whole number "
       "or null"},
  };
  for (const auto& c : cases) EXPECT_EQ(call("fetch", request(server.url("/"), c.change)), c.refusal) << c.change;
  EXPECT_TRUE(server.requests().empty());
}

// The client frames every request itself: with a Content-Length of the page's own, a body could
// carry a second request that the server answers, and the next request on that connection would
// get the hidden one's answer.
TEST_F(PageFetch, HeadersThatFrameTheRequestAreRefusedSoNoBodyCarriesASecondRequest) {
  testing_support::RawHttpEndpoint raw("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
  // With a Content-Length of 0, a server would take the POST as finished before its body and read
  // these bytes as the next request.
  const std::string hidden = "GET /hidden HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  // The second spelling shows that the check ignores case, and the refusal repeats the name just
  // as the page wrote it.
  std::pair<const char*, const char*> headers[] = {
      {"Content-Length", "0"},  {"content-LENGTH", "0"}, {"Transfer-Encoding", "chunked"},
      {"Connection", "close"},  {"Upgrade", "h2c"},      {"Host", "elsewhere.example"},
      {"TE", "trailers"},       {"Trailer", "X-Sum"},    {"Expect", "100-continue"},
  };
  for (const auto& [name, value] : headers) {
    auto rid = call("fetch", request(raw.url("/first"), {{"method", "POST"},
                                                         {"headers", Json::array({Json::array({name, value})})},
                                                         {"body", util::base64_encode(std::vector<std::uint8_t>(
                                                                      hidden.begin(), hidden.end()))}}));
    EXPECT_EQ(rid, std::string("rejected: error sending request: header ") + name + " is set by the HTTP client");
    // Should a header slip through, the request is sent all the same, so that the endpoint's
    // record below shows what reached the wire.
    if (!rid.starts_with("rejected: ")) call("fetch_send", {{"rid", std::stoull(rid)}});
  }
  // The endpoint reads each connection to its end before the next: once this request is answered,
  // it has counted everything sent before it.
  auto head = head_of(request(raw.url("/last")));
  ASSERT_TRUE(head.is_object()) << head;
  std::vector<std::string> lines;
  for (const auto& r : raw.requests()) lines.push_back(r.head.substr(0, r.head.find("\r\n")));
  // A single request line means that neither a POST to /first nor the hidden GET arrived.
  EXPECT_EQ(lines, std::vector<std::string>{"GET /last HTTP/1.1"});
}

TEST_F(PageFetch, ABodyStreamsChunkByChunkBeforeTheServerEndsIt) {
  // The handler holds a copy of the gate, and opening this one releases it: copies share their
  // state.
  Gate second;
  server.route("/stream", [second](const SeenRequest&) {
    return Reply{.content_type = "text/event-stream", .stream = [second](const auto& write) {
                   write("data: one\n\n");
                   second.wait();
                   write("data: two\n\n");
                 }};
  });
  auto head = head_of(request(server.url("/stream")));
  ASSERT_TRUE(head.is_object()) << head;
  // Read while the handler still waits at the gate. A client that collected the whole body first
  // could not answer here, and the call would fail after its 30 seconds.
  EXPECT_EQ(call("fetch_read_body", {{"rid", head["responseId"]}}), "raw:data: one\n\n");
  second.open();
  EXPECT_EQ(call("fetch_read_body", {{"rid", head["responseId"]}}), "raw:data: two\n\n");
  EXPECT_EQ(call("fetch_read_body", {{"rid", head["responseId"]}}), "null");
}

TEST_F(PageFetch, EncodedBodiesAreDecodedAndEmptyStatusesEndAtOnce) {
  server.route("/gzip", [](const SeenRequest&) {
    return Reply{.headers = {{"Content-Encoding", "gzip"}}, .body = gzip(std::string(3000, 'z') + " end")};
  });
  // The prefix "/status/" is 8 characters long, so "/status/204" yields 204.
  server.route("/status/", [](const SeenRequest& r) { return Reply{.status = std::stoi(r.path.substr(8))}; });
  // HTTP gives 204 and 304 answers no body, so the first read must report the end and not wait for
  // data. The gzip case expects the plain text, not the compressed bytes.
  struct Case {
    const char* path;
    int status;
    std::string body;
  } cases[] = {{"/gzip", 200, std::string(3000, 'z') + " end"}, {"/status/204", 204, ""}, {"/status/304", 304, ""}};
  for (const auto& c : cases) {
    auto head = head_of(request(server.url(c.path)));
    ASSERT_TRUE(head.is_object()) << c.path << ": " << head;
    EXPECT_EQ(head["status"], c.status) << c.path;
    EXPECT_EQ(body_of(head), c.body) << c.path;
  }
}

TEST_F(PageFetch, RedirectsAreFollowedHopByHopUpToTheirLimit) {
  // "/hop/n" sends n more redirects (relative ones) before "/hop/0" answers.
  server.route("/hop/", [](const SeenRequest& r) {
    int n = std::stoi(r.path.substr(5));
    if (n == 0) return Reply{.body = "landed"};
    return Reply{.status = 301, .headers = {{"Location", "/hop/" + std::to_string(n - 1)}}};
  });
  // A limit of 0 hands the redirect itself to the page, as a 301 with its Location. From 1 up,
  // exceeding the limit is a failure: with a limit of 2, two hops land on "/hop/0" and three are
  // rejected. The null cases test both sides of the default, 20 and 21 hops.
  struct Case {
    int hops;
    Json max;
    Json expected;  // the final status and URL, or the failure
  } cases[] = {
      {1, 0, {{"status", 301}, {"url", server.url("/hop/1")}}},
      {20, nullptr, {{"status", 200}, {"url", server.url("/hop/0")}}},
      {21, nullptr, "rejected: error following redirect: more than 20 redirects"},
      {2, 2, {{"status", 200}, {"url", server.url("/hop/0")}}},
      {3, 2, "rejected: error following redirect: more than 2 redirects"},
  };
  for (const auto& c : cases) {
    auto head = head_of(request(server.url("/hop/" + std::to_string(c.hops)), {{"maxRedirections", c.max}}));
    if (c.expected.is_string()) {
      EXPECT_EQ(head, c.expected) << c.hops << " hops";
      continue;
    }
    ASSERT_TRUE(head.is_object()) << c.hops << " hops: " << head;
    EXPECT_EQ(head["status"], c.expected["status"]) << c.hops << " hops";
    EXPECT_EQ(head["url"], c.expected["url"]) << c.hops << " hops";
    if (c.max == 0) {
      // The page gets Location as the server wrote it, still relative and not resolved against the
      // request's URL.
      Json location = Json::array();
      for (const auto& h : head["headers"])
        if (h[0] == "Location") location.push_back(h[1]);
      EXPECT_EQ(location, Json::array({"/hop/0"}));
    }
  }
}

TEST_F(PageFetch, RedirectsKeepOrDropMethodAndBodyAsBrowsersDo) {
  server.route("/redirect/", [](const SeenRequest& r) {
    return Reply{.status = std::stoi(r.path.substr(10)), .headers = {{"Location", "/landing"}}};
  });
  server.route("/landing", [](const SeenRequest&) { return Reply{.body = "here"}; });
  // 301, 302 and 303 turn a POST into a GET without a body, and 303 does so to a PUT as well. 307
  // and 308 repeat the method and the body. Content-Type must go when the body goes, since it
  // would describe nothing.
  struct Case {
    const char* method;
    int status;
    const char* method_after;
    bool keeps_body;
  } cases[] = {{"POST", 301, "GET", false}, {"POST", 302, "GET", false}, {"POST", 303, "GET", false},
               {"PUT", 303, "GET", false},  {"POST", 307, "POST", true}, {"PUT", 308, "PUT", true}};
  for (const auto& c : cases) {
    auto head = head_of(request(server.url("/redirect/" + std::to_string(c.status)),
                                {{"method", c.method},
                                 {"headers", Json::array({Json::array({"Content-Type", "text/plain"})})},
                                 {"body", util::base64_encode(std::vector<std::uint8_t>{'h', 'i'})}}));
    ASSERT_TRUE(head.is_object()) << head;
    auto seen = last_request_to("/landing");
    EXPECT_EQ(seen.method, c.method_after) << c.method << " " << c.status;
    EXPECT_EQ(seen.body, c.keeps_body ? "hi" : "") << c.method << " " << c.status;
    EXPECT_EQ(seen.header("content-type").has_value(), c.keeps_body) << c.method << " " << c.status;
  }
}

TEST_F(PageFetch, AHopToAnotherOriginCarriesOnlyHeadersThatHoldNoKeys) {
  server.route("/to/same", [this](const SeenRequest&) {
    return Reply{.status = 302, .headers = {{"Location", server.url("/landing", "127.0.0.1")}}};
  });
  server.route("/to/other", [this](const SeenRequest&) {
    return Reply{.status = 302, .headers = {{"Location", server.url("/landing", "localhost")}}};
  });
  server.route("/landing", [](const SeenRequest&) { return Reply{.body = "here"}; });
  // The key header is sent twice in different case. Both values must survive a hop within the
  // origin, and both must be gone after a hop out of it.
  Json sent = Json::array({Json::array({"Authorization", "Bearer sk-1"}), Json::array({"x-api-key", "k-lower"}),
                           Json::array({"X-API-KEY", "k-upper"}), Json::array({"Cookie", "session=1"}),
                           Json::array({"Accept", "text/event-stream"}), Json::array({"User-Agent", "pages"}),
                           Json::array({"X-Custom", "c"})});
  // Accept and User-Agent cross to the other origin. X-Custom does not, so a header is held back
  // even when its name says nothing of a key.
  struct Case {
    const char* path;
    std::vector<std::string> authorization, api_keys, cookie, accept, user_agent, custom;
  } cases[] = {
      {"/to/same", {"Bearer sk-1"}, {"k-lower", "k-upper"}, {"session=1"}, {"text/event-stream"}, {"pages"}, {"c"}},
      {"/to/other", {}, {}, {}, {"text/event-stream"}, {"pages"}, {}},
  };
  for (const auto& c : cases) {
    auto head = head_of(request(server.url(c.path), {{"headers", sent}}));
    ASSERT_TRUE(head.is_object()) << c.path << ": " << head;
    auto seen = last_request_to("/landing");
    EXPECT_EQ(values(seen, "authorization"), c.authorization) << c.path;
    EXPECT_EQ(values(seen, "x-api-key"), c.api_keys) << c.path;
    EXPECT_EQ(values(seen, "cookie"), c.cookie) << c.path;
    EXPECT_EQ(values(seen, "accept"), c.accept) << c.path;
    EXPECT_EQ(values(seen, "user-agent"), c.user_agent) << c.path;
    EXPECT_EQ(values(seen, "x-custom"), c.custom) << c.path;
  }
}

// The first URL of each request is allowed, so the refusal can only concern the redirect's target.
// Names under .invalid never resolve, so trying to connect first would give a different error from
// the one expected.
TEST_F(PageFetch, EveryHopIsCheckedAgainstTheScopeBeforeAnyConnection) {
  server.route("/to/", [](const SeenRequest& r) {
    return Reply{.status = 307,
                 .headers = {{"Location", r.path == "/to/invalid" ? "http://redirected.invalid/"
                                                                  : "http://user:pw@example.com/x?k=sk-9#f"}}};
  });
  EXPECT_EQ(head_of(request(server.url("/to/invalid"))),
            "rejected: url not allowed on the configured scope: http://redirected.invalid/");
  // The refusal keeps credentials, query and fragment out of the text.
  EXPECT_EQ(head_of(request(server.url("/to/credentials"))),
            "rejected: url not allowed on the configured scope: http://example.com/x");
}

TEST_F(PageFetch, ASilentPortFailsAtTheConnectTimeout) {
  // Time now moves only when the test advances it, so the 8-second timeout needs no real waiting.
  util::ScopedClock use(clock);
  testing_support::SilentPort silent;
  auto rid =
      call("fetch", request("https://127.0.0.1:" + std::to_string(silent.port()) + "/", {{"connectTimeout", 8000}}));
  auto head = invoke("fetch_send", {{"rid", std::stoull(rid)}});
  // The deadline must be set before the clock moves; set afterwards, it would lie 8000 ms past the
  // new time and the steps below would not reach it.
  clock.wait_for_waiters(1);
  clock.advance(std::chrono::milliseconds(7999));
  // Once the waiter is back, it has seen the 7999 ms and found time left, so the check that no
  // answer has come is not made too early.
  clock.wait_for_waiters(1);
  EXPECT_EQ(head.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  // 7999 + 1 reaches the 8000 ms of connectTimeout exactly.
  clock.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(testing_support::await_reply(head), "rejected: error sending request: connection timed out");
}

TEST_F(PageFetch, CancelAnswersAWaitingSendOrReadAtOnce) {
  Gate answer, more;
  server.route("/slow-head", [answer](const SeenRequest&) {
    answer.wait();
    return Reply{.body = "late"};
  });
  server.route("/slow-body", [more](const SeenRequest&) {
    return Reply{.stream = [more](const auto& write) {
      write("first");
      more.wait();
    }};
  });
  // Before the head: the waiting send ends.
  auto rid = std::stoull(call("fetch", request(server.url("/slow-head"))));
  // Uses invoke() because the handler is held at its gate: call() would block here and the cancel
  // would not be reached.
  auto send = invoke("fetch_send", {{"rid", rid}});
  EXPECT_EQ(call("fetch_cancel", {{"rid", rid}}), "null");
  EXPECT_EQ(testing_support::await_reply(send), "rejected: Request cancelled");
  // During the body: the waiting read ends, and the ids are gone.
  auto head = head_of(request(server.url("/slow-body")));
  ASSERT_TRUE(head.is_object()) << head;
  // Takes the one chunk there is, so the next read has nothing to return and must wait.
  EXPECT_EQ(call("fetch_read_body", {{"rid", head["responseId"]}}), "raw:first");
  auto read = invoke("fetch_read_body", {{"rid", head["responseId"]}});
  EXPECT_EQ(call("fetch_cancel_body", {{"rid", head["responseId"]}}), "null");
  EXPECT_EQ(testing_support::await_reply(read), "rejected: Request cancelled");
  EXPECT_EQ(call("fetch_read_body", {{"rid", head["responseId"]}}),
            "rejected: the fetch request id is unknown or closed");
  // A prepared request that is cancelled is never sent.
  auto unsent = std::stoull(call("fetch", request(server.url("/never"))));
  EXPECT_EQ(call("fetch_cancel", {{"rid", unsent}}), "null");
  EXPECT_EQ(call("fetch_send", {{"rid", unsent}}), "rejected: the fetch request id is unknown or closed");
  // Releases the handlers still held at the gates, so none is left blocked when the server is torn
  // down.
  answer.open();
  more.open();
  for (const auto& r : server.requests()) EXPECT_NE(r.path, "/never");
}

TEST_F(PageFetch, TenParallelStreamsFlowWhileOneStalls) {
  Gate resume;
  // Stream 0 waits after each piece, while the other nine never touch the gate. The id is cut from
  // the path and stored in the writer by value, so the writer does not depend on the request
  // object.
  server.route("/parallel/", [resume](const SeenRequest& r) {
    bool stalls = r.path == "/parallel/0";
    return Reply{.stream = [resume, stalls, id = r.path.substr(10)](const auto& write) {
      for (int i = 0; i < 3; ++i) {
        write(id + ":" + std::to_string(i) + ";");
        if (stalls) resume.wait();
      }
    }};
  });
  // All ten heads are fetched before a body is read to its end, so ten responses are open at once.
  std::vector<Json> heads;
  for (int i = 0; i < 10; ++i) {
    heads.push_back(head_of(request(server.url("/parallel/" + std::to_string(i)))));
    ASSERT_TRUE(heads.back().is_object()) << heads.back();
  }
  // Reads nine streams to their end while stream 0 is held. If the stalled one blocked the others,
  // these reads would run into the time limit.
  for (int i = 1; i < 10; ++i) {
    auto id = std::to_string(i);
    EXPECT_EQ(body_of(heads[i]), id + ":0;" + id + ":1;" + id + ":2;");
  }
  EXPECT_EQ(call("fetch_read_body", {{"rid", heads[0]["responseId"]}}), "raw:0:0;");
  resume.open();
  // The gate stays open once opened, so the waits after the later pieces pass at once and the rest
  // of the body arrives.
  EXPECT_EQ(body_of(heads[0]), "0:1;0:2;");
}

}  // namespace
