/*
 * Drives the diagnostics upload one cycle at a time against servers on this computer and checks
 * what was sent, what is left in the log and how long the worker wants to sleep. A typical test
 * writes records, sets the endpoint, chooses the server's answer and calls cycle(), which runs the
 * worker on the test's own thread; then it looks at the requests, the log file, the quota and the
 * hold time. Time stands still unless the test advances the virtual clock, so intervals and
 * back-off can be checked to the second. The logger carries policy, quota and hold from one cycle
 * to the next, also across a new worker. The remaining tests call the policy, endpoint and answer
 * readers directly.
 */
#include "system/diagnostics/upload.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <mutex>

#include "fw/http/http_client.hpp"
#include "support/https_server.hpp"
#include "system/diagnostics/log_file.hpp"
#include "system/temp_folder.hpp"
#include "util/gzip.hpp"
#include "util/json.hpp"
#include "util/random.hpp"
#include "util/thread.hpp"

using namespace ruva;

namespace {

using namespace ruva::system::diagnostics;
using namespace std::chrono;
using testing_support::HttpsServer;
using testing_support::lines_of;
using testing_support::read_text;
using testing_support::Reply;
using testing_support::SeenRequest;
using testing_support::TempFolder;

// Unpacks one gzip member and reports a failed expectation if the data is cut short, damaged or
// followed by more bytes, so a caller that compares the text also checks the framing.
std::string gunzip(const std::string& data) {
  z_stream stream{};
  // Window bits of 15 plus 16 make zlib accept the gzip format alone, so a bare zlib stream fails
  // here. The zeroed stream selects zlib's default allocators.
  EXPECT_EQ(inflateInit2(&stream, 15 + 16), Z_OK);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  std::string out;
  char chunk[16384];
  int code;
  do {
    stream.next_out = reinterpret_cast<Bytef*>(chunk);
    stream.avail_out = sizeof chunk;
    // Z_OK means there may be more to come. Input that ends too early makes no progress at some
    // point and returns Z_BUF_ERROR, so the loop ends for truncated data as well.
    code = inflate(&stream, Z_NO_FLUSH);
    // avail_out is the room left over: with 384 bytes unused, 16,000 of the 16,384 are new output.
    out.append(chunk, sizeof chunk - stream.avail_out);
  } while (code == Z_OK);
  EXPECT_EQ(code, Z_STREAM_END) << "not one complete gzip member";
  EXPECT_EQ(stream.avail_in, 0u) << "bytes after the gzip member";
  inflateEnd(&stream);
  return out;
}

Reply reply(int status, std::string body, std::string type = "application/json") {
  return Reply{status, {}, std::move(body), std::move(type), {}};
}

util::Json parsed(const std::string& line) { return *util::parse_json(line); }

// The order of the members matters, as they are destroyed from the bottom up: the worker goes
// before the client and the logger it was given, the client before the server it may hold
// connections to, and the folder after the log inside it. The clock is replaced first, so that
// what is built afterwards sees virtual time.
class Upload : public testing::Test {
 protected:
  util::VirtualClock clock;
  util::ScopedClock use_clock{clock};
  TempFolder folder;
  std::shared_ptr<DiagnosticsLogger> logger = make_diagnostics_logger(folder / "local", "2.1.0", "0f1e2d3c4b5a");
  HttpsServer server;
  // The client is given the test server's own CA file, without which the TLS handshake would fail.
  fw::HttpClient client{fw::HttpClientOptions{server.ca_file()}};
  std::unique_ptr<UploadWorker> worker = std::make_unique<UploadWorker>(logger, client);

  void SetUp() override {
    ASSERT_TRUE(logger);
    // The route is set once and looks up the current answer for each request, so a test can change
    // the reply between cycles. The handler is copied under the mutex and called after its
    // release, so a slow handler does not block answer().
    server.route("/", [this](const SeenRequest& request) {
      std::function<Reply(const SeenRequest&)> handler;
      {
        std::lock_guard g(answer_mutex_);
        handler = answer_;
      }
      return handler(request);
    });
    logger->enabled = true;
  }

  void answer(std::function<Reply(const SeenRequest&)> handler) {
    std::lock_guard g(answer_mutex_);
    answer_ = std::move(handler);
  }
  void answer(int status, std::string body, std::string type = "application/json") {
    // Captured by value, because the handler runs long after the arguments of this call are gone.
    answer([=](const SeenRequest&) { return reply(status, body, type); });
  }

  std::string endpoint() const { return server.url("/v1/diagnostics"); }
  // The first star unwraps the result of lock(), the second reaches the guarded value. The guard
  // is a temporary, so the lock is released at the end of the statement.
  void set_endpoint(std::optional<std::string> url) { **logger->endpoint.lock() = std::move(url); }
  // A new worker starts without the old one's back-off and last attempt, so its first cycle is due
  // at once. The hold lives in the logger and would outlast the worker, which is why it is cleared
  // separately.
  void restart_worker() {
    worker = std::make_unique<UploadWorker>(logger, client);
    **logger->next_upload_at.lock() = std::nullopt;
  }

  void record(LogLevel level, const std::string& message, DiagnosticCategory category = DiagnosticCategory::Window) {
    diagnostics_write_record(*logger, category, level, "test", message, fields::SourceTag{"test"});
  }
  // The flush comes first, because records pass through a writer and may not be in the file yet.
  // An unreadable log yields a marker line, so that it cannot be mistaken for an empty one.
  std::vector<std::string> log_lines() {
    flush_diagnostics_writer(*logger);
    std::lock_guard lock(logger->log->lock);
    return read_log_lines(logger->log->path).value_or(std::vector<std::string>{"<unreadable>"});
  }
  std::vector<std::string> messages() {
    std::vector<std::string> out;
    for (const auto& line : log_lines()) out.push_back(parsed(line)["message"].get<std::string>());
    return out;
  }
  std::size_t count_of(const std::string& message) { return std::ranges::count(messages(), message); }
  std::size_t requests() const { return server.requests().size(); }
  // The test server decodes gzip bodies before its routes see them (and fails them when they
  // are no gzip data): what arrives here is the uncompressed NDJSON.
  std::vector<std::string> sent(std::size_t request) { return lines_of(server.requests().at(request).body); }
  std::uint64_t bytes_today() { return (*logger->quota.lock())->bytes_today; }
  // Gives the pause the worker asks for before its next cycle, cut to whole seconds: 5 after an
  // ordinary cycle, 1 or more after a failure. Nothing here sleeps for it.
  seconds cycle() { return duration_cast<seconds>(worker->run_cycle()); }

 private:
  std::mutex answer_mutex_;
  std::function<Reply(const SeenRequest&)> answer_ = [](const SeenRequest&) {
    return reply(200, R"({"enabled":true})");
  };
};

TEST_F(Upload, TheFirstDueCycleSendsTheMaskedSelectedLinesAsOneGzipMemberAndTrimsThem) {
  // With these two settings both the info record and the upload's own trace record reach the log,
  // which the checks on the trimmed file depend on.
  logger->max_level = LogLevel::Debug;
  logger->trace_enabled = true;
  record(LogLevel::Error, "mail from alice@example.com failed");
  record(LogLevel::Info, "too verbose for the policy");
  auto before = log_lines();
  ASSERT_EQ(before.size(), 2u);
  set_endpoint(endpoint());

  EXPECT_EQ(cycle(), 5s);
  ASSERT_EQ(requests(), 1u);
  auto request = server.requests()[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/v1/diagnostics");
  EXPECT_EQ(request.header("Content-Type"), "application/x-ndjson");
  EXPECT_EQ(request.header("Content-Encoding"), "gzip");
  EXPECT_EQ(request.header("X-Device-Hash"), "0f1e2d3c4b5a");
  // Just the error line is expected, since the initial policy starts at warn; the info line must
  // survive the trimming untouched.
  auto ndjson = redact_upload_line(before[0]) + "\n";
  EXPECT_EQ(request.body, ndjson);
  EXPECT_NE(request.body.find("***@***"), std::string::npos);

  // The sent line is gone, the unsent one stays, then the trace record of the upload.
  auto after = log_lines();
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0], before[1]);
  auto uploaded = parsed(after[1]);
  EXPECT_EQ(uploaded["message"], "diagnostics uploaded");
  EXPECT_EQ(uploaded["category"], "network");
  // The duration is exactly 0 because the virtual clock does not move during the request, so the
  // whole text can be compared.
  EXPECT_EQ(util::to_json_text(uploaded["fields"]),
            R"({"durationMs":0,"host":"127.0.0.1:)" + std::to_string(server.port()) +
                R"(","method":"POST","path":"/v1/diagnostics","statusCode":200})");
  // The size is kept in memory beside the file and has to be brought in line after each rewrite,
  // as the growth trigger is computed from it.
  EXPECT_EQ(logger->log->size.load(), std::filesystem::file_size(logger->log->path));
  EXPECT_EQ(bytes_today(), util::gzip_compress(ndjson, 6)->size());  // the compressed size
  EXPECT_EQ((*logger->quota.lock())->utc_date, "2026-01-01");
}

TEST_F(Upload, TheBodyIsOneGzipMemberWithoutNameOrTimeStampAndAnUnknownSystem) {
  // This endpoint keeps the body as it came over the wire, whereas the HTTPS test server would
  // have unpacked it. The announced length of 16 is that of the JSON text below.
  testing_support::RawHttpEndpoint raw(
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 16\r\nConnection: close\r\n\r\n"
      R"({"enabled":true})");
  record(LogLevel::Error, "compressed");
  auto line = log_lines().at(0);
  set_endpoint(raw.url("/diag"));
  EXPECT_EQ(cycle(), 5s);
  ASSERT_EQ(raw.requests().size(), 1u);
  const std::string body = raw.requests()[0].body;
  // A gzip member has at least a header of 10 bytes and a trailer of 8; the check also guards the
  // index accesses that follow.
  ASSERT_GE(body.size(), 18u);
  EXPECT_EQ(body.substr(0, 3), std::string("\x1f\x8b\x08", 3));
  EXPECT_EQ(body[3], '\0') << "no file name (nor any other optional field)";
  EXPECT_EQ(body.substr(4, 4), std::string(4, '\0')) << "time stamp 0";
  // The cast is needed where char is signed: the byte would otherwise compare as -1.
  EXPECT_EQ(static_cast<unsigned char>(body[9]), 0xFF) << "unknown operating system";
  EXPECT_EQ(gunzip(body), line + "\n");
  EXPECT_EQ(bytes_today(), body.size());
}

TEST_F(Upload, DiagnosticsOnBeforeTheEndpointMakeTheFirstUploadWaitForTheIntervalOrTheGrowth) {
  record(LogLevel::Error, "early");
  EXPECT_EQ(cycle(), 5s);  // due, but no endpoint: counts as an attempt
  set_endpoint(endpoint());
  cycle();
  // The attempt without an endpoint started the interval of 60 s, so 59 s are too few and one more
  // second makes the upload due.
  clock.advance(59s);
  cycle();
  EXPECT_EQ(requests(), 0u);
  clock.advance(1s);
  cycle();
  ASSERT_EQ(requests(), 1u);

  // 262,144 bytes of growth make an upload due at once.
  const std::string filler(1000, 'x');
  // Growth is measured from the size the worker noted as its baseline, not from an empty file.
  auto grown = [&] { return logger->log->size.load() - worker->state().baseline_size; };
  for (int i = 0; i < 100; ++i) record(LogLevel::Error, filler);
  // Called for its flush, so that the size covers the records just written. The clock stands still
  // from here on, which leaves growth as the sole reason for an upload.
  log_lines();
  ASSERT_LT(grown(), kUploadGrowthTrigger);
  cycle();
  EXPECT_EQ(requests(), 1u);
  // The overhead of a record is not fixed here, so records are added in steps of 20 until the
  // threshold is reached. With 1,000 letters in each, fewer than 300 are needed.
  while (grown() < kUploadGrowthTrigger) {
    for (int i = 0; i < 20; ++i) record(LogLevel::Error, filler);
    log_lines();
  }
  cycle();
  EXPECT_EQ(requests(), 2u);
}

// Covers both ends: 3 is raised to 5, 6 stays, and 100,000 is cut to 3,600.
TEST(UploadPolicy, TheIntervalIsRaisedToFiveSecondsAndCappedAtAnHour) {
  const std::pair<std::uint64_t, std::uint64_t> cases[] = {{0, 5}, {3, 5}, {5, 5}, {6, 6}, {100'000, 3'600}};
  for (auto [sent, used] : cases) {
    ServerConfig config;
    config.next_upload_after_s = sent;
    EXPECT_EQ(upload_interval(config), seconds(used)) << sent;
  }
}

TEST_F(Upload, TheServersIntervalSpacesTheUploads) {
  answer(200, R"({"enabled":true,"next_upload_after_s":6})");
  record(LogLevel::Error, "one");
  set_endpoint(endpoint());
  cycle();
  record(LogLevel::Error, "two");
  // The first answer asked for 6 s: nothing goes after 5, and the second upload follows after one
  // more.
  clock.advance(5s);
  cycle();
  EXPECT_EQ(requests(), 1u);
  clock.advance(1s);
  cycle();
  EXPECT_EQ(requests(), 2u);
}

// The hold has the same lower bound of 5 s as the ordinary interval but no upper one, so 100,000 s
// stay 100,000 s here while upload_interval would give 3,600. A later answer that enables
// diagnostics clears the hold.
TEST_F(Upload, ASwitchOffHoldLastsTheServersIntervalWithoutTheCap) {
  const std::pair<std::uint64_t, util::Clock::Duration> cases[] = {
      {100'000, 100'000s}, {0, 5s}, {3, 5s}, {6, 6s}};
  for (auto [sent, hold] : cases) {
    apply_server_config(*logger, ServerConfig{.enabled = false, .level = "warn", .categories = {}, .next_upload_after_s = sent});
    EXPECT_EQ(**logger->next_upload_at.lock(), clock.now() + hold) << sent;
  }
  // Any 64-bit interval: the hold ends at the latest instant there is instead of overflowing.
  apply_server_config(*logger, ServerConfig{.enabled = false, .next_upload_after_s = UINT64_MAX});
  EXPECT_EQ(**logger->next_upload_at.lock(), util::Clock::Instant::max());
  apply_server_config(*logger, ServerConfig{.enabled = true});
  EXPECT_EQ(**logger->next_upload_at.lock(), std::nullopt);
  EXPECT_TRUE(logger->server_enabled.load());
}

TEST_F(Upload, AServerThatSwitchesDiagnosticsOffGetsAnEmptyLogAndNothingMore) {
  // The upload's trace record would be written now, so an empty log afterwards shows that it is
  // dropped too.
  logger->trace_enabled = true;
  answer(200, R"({"enabled":false,"level":"error","categories":["panic"],"next_upload_after_s":100000})");
  record(LogLevel::Error, "last words");
  // This line is not uploadable and was not sent, yet it has to vanish as well: a switch-off
  // deletes the whole log instead of trimming the sent lines.
  record(LogLevel::Warn, "not selected", DiagnosticCategory::Dictation);
  set_endpoint(endpoint());
  EXPECT_EQ(cycle(), 5s);
  ASSERT_EQ(requests(), 1u);
  EXPECT_FALSE(logger->server_enabled.load());
  EXPECT_TRUE(std::filesystem::exists(logger->log->path));
  EXPECT_EQ(read_text(logger->log->path), "");  // deleted, then written empty by the trimming
  EXPECT_EQ(logger->log->size.load(), 0u);
  // Level and categories from the answer are stored although it disables diagnostics.
  auto policy = server_config_snapshot(*logger);
  EXPECT_EQ(policy.level, "error");
  EXPECT_EQ(policy.categories, std::vector<std::string>{"panic"});

  record(LogLevel::Error, "dropped: the server's switch is off");
  // Twice the hold of 100,000 s, so it has run out by now and still no request may follow.
  clock.advance(200'000s);
  cycle();
  EXPECT_EQ(requests(), 1u);
  EXPECT_EQ(read_text(logger->log->path), "");
}

TEST_F(Upload, ARejectionIsRecordedOnceAndEndsTheUploadsOfTheRun) {
  answer(404, "nothing here", "text/plain");
  record(LogLevel::Error, "refused");
  set_endpoint(endpoint());
  // Taken before the cycle; as virtual time does not pass during it, the end of the hold can be
  // compared exactly.
  auto rejected_at = clock.now();
  EXPECT_EQ(cycle(), 5s);
  ASSERT_EQ(requests(), 1u);
  EXPECT_EQ(count_of("upload rejected: HTTP 404 Not Found"), 1u);
  EXPECT_EQ(count_of("refused"), 1u);  // still in the log
  EXPECT_EQ(**logger->next_upload_at.lock(), rejected_at + seconds(kRejectionHoldSecs));

  // Far beyond the interval and still inside the hold. A rejection is not treated as a passing
  // fault, so the worker sleeps its ordinary 5 s and does not try again.
  clock.advance(hours(24 * 364));
  record(LogLevel::Error, "later");
  cycle();
  EXPECT_EQ(requests(), 1u);
}

// The pause doubles from 1 to 1,024 s; the next step would be 2,048 and is cut to 1,800. Failures
// are recorded each time, unlike a rejection, and charge nothing to the quota. A success brings
// the pause back to 5 s.
TEST_F(Upload, FailuresBackOffFromOneSecondDoublingUpToHalfAnHour) {
  answer(503, R"({"error":{"code":"overloaded","message":"try again later"}})");
  record(LogLevel::Error, "queued");
  set_endpoint(endpoint());
  std::vector<long> sleeps;
  for (int i = 0; i < 13; ++i) {
    // The pauses are collected, not waited for. What decides whether the next cycle sends is the
    // interval of 60 s.
    if (i > 0) clock.advance(60s);  // due again: the interval of the initial policy
    sleeps.push_back(cycle().count());
  }
  EXPECT_EQ(sleeps, (std::vector<long>{1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 1800, 1800}));
  EXPECT_EQ(requests(), 13u);
  EXPECT_EQ(count_of("upload failed: HTTP 503 Service Unavailable \u2014 overloaded: try again later"), 13u);
  EXPECT_EQ(bytes_today(), 0u);

  answer(200, R"({"enabled":true})");
  clock.advance(60s);
  EXPECT_EQ(cycle(), 5s);
  EXPECT_EQ(requests(), 14u);
}

// A status of 400 rejects the upload for good, while 429, the 5xx codes and a redirect count as
// failures to be retried. Code and message of the error body are added where there are any.
TEST_F(Upload, EachStatusClassHasItsOutcome) {
  struct Case {
    int status;
    std::string body;
    testing_support::HeaderList headers;
    std::string record;
    seconds sleep;
  } cases[] = {
      {429, "", {}, "upload failed: HTTP 429 Too Many Requests", 1s},
      {400, R"({"error":{"code":"bad_batch"}})", {}, "upload rejected: HTTP 400 Bad Request \u2014 bad_batch", 5s},
      {500, R"({"error":{"message":"down"}})", {}, "upload failed: HTTP 500 Internal Server Error \u2014 down", 1s},
      {599, "", {}, "upload failed: HTTP 599 <unknown status code>", 1s},
      // A redirect is answered as it comes, never followed.
      {302, "", {{"Location", "/elsewhere"}}, "upload failed: HTTP 302 Found", 1s},
  };
  set_endpoint(endpoint());
  std::size_t sent_before = 0;
  for (const auto& c : cases) {
    // Without this the hold set by the 400 would stop the cases after it, and the pauses would
    // double from one case to the next instead of starting at 1 s.
    restart_worker();
    answer([&c](const SeenRequest&) { return Reply{c.status, c.headers, c.body, "application/json", {}}; });
    record(LogLevel::Error, "for " + std::to_string(c.status));
    EXPECT_EQ(cycle(), c.sleep) << c.status;
    EXPECT_EQ(messages().back(), c.record);
    // A followed redirect would reach this same server and show up as one request too many.
    EXPECT_EQ(requests(), ++sent_before) << c.status;
  }
}

// The byte DC is a letter in ISO-8859-1 and must arrive as U+00DC. Without a charset the text is
// read as UTF-8, where FF is malformed and becomes U+FFFD, and an unknown charset does not prevent
// reading. The first literal is split because the letters b and e would otherwise be taken as part
// of the hex escape.
TEST_F(Upload, TheAnswerIsDecodedByItsCharsetWithMalformedBytesReplaced) {
  struct Case {
    std::string body, type, record;
  } cases[] = {
      {"{\"error\":{\"message\":\"\xDC" "berlastet\"}}", "application/json; charset=\"ISO-8859-1\"",
       "upload failed: HTTP 503 Service Unavailable \u2014 \u00DCberlastet"},
      {"{\"error\":{\"message\":\"bad \xFF byte\"}}", "application/json",
       "upload failed: HTTP 503 Service Unavailable \u2014 bad \uFFFD byte"},
      {"{\"error\":{\"message\":\"plain\"}}", "application/json; charset=no-such-charset",
       "upload failed: HTTP 503 Service Unavailable \u2014 plain"},
  };
  set_endpoint(endpoint());
  for (const auto& c : cases) {
    restart_worker();
    answer(503, c.body, c.type);
    record(LogLevel::Error, "again");
    cycle();
    EXPECT_EQ(messages().back(), c.record);
  }
}

TEST_F(Upload, AnUnreadablePolicyKeepsTheOldOneButTheUploadCounts) {
  ServerConfig kept{.enabled = true, .level = "error", .categories = {"window", "panic"}, .next_upload_after_s = 30};
  *logger->server_config.lock().value() = kept;
  // An object without "enabled" is no valid policy. The status of 200 still settles the upload, so
  // the line is removed and the bytes are charged.
  answer(200, "{}");
  record(LogLevel::Error, "sent");
  set_endpoint(endpoint());
  EXPECT_EQ(cycle(), 5s);
  ASSERT_EQ(requests(), 1u);
  auto policy = server_config_snapshot(*logger);
  EXPECT_EQ(policy.level, kept.level);
  EXPECT_EQ(policy.categories, kept.categories);
  EXPECT_EQ(policy.next_upload_after_s, kept.next_upload_after_s);
  EXPECT_EQ(count_of("sent"), 0u);
  EXPECT_EQ(bytes_today(), util::gzip_compress(server.requests()[0].body, 6)->size());
}

// Names are stored in their canonical spelling, in the order sent and with duplicates, so WINDOW
// and window give two entries. The level keeps the server's spelling. Dictation counts as unknown
// because it is not uploadable, and the ignored names share one warning, joined by a comma.
TEST_F(Upload, ServerCategoriesAreReadIgnoringCaseAndUnknownOnesAreReported) {
  answer(200,
         R"({"enabled":true,"level":"INFO","categories":["WINDOW","dictation","Network","bogus","window"],"next_upload_after_s":30})");
  record(LogLevel::Error, "first");
  set_endpoint(endpoint());
  cycle();
  auto policy = server_config_snapshot(*logger);
  EXPECT_EQ(policy.level, "INFO");
  EXPECT_EQ(policy.categories, (std::vector<std::string>{"window", "network", "window"}));
  auto lines = log_lines();
  ASSERT_EQ(lines.size(), 1u);
  auto warning = parsed(lines[0]);
  EXPECT_EQ(warning["message"], "unknown category in server response ignored");
  EXPECT_EQ(warning["level"], "warn");
  EXPECT_EQ(warning["fields"]["source"], "dictation,bogus");

  // The next upload follows the new policy: info and above, window and network only.
  logger->max_level = LogLevel::Info;
  record(LogLevel::Info, "window info");
  record(LogLevel::Error, "startup error", DiagnosticCategory::Startup);
  clock.advance(30s);
  cycle();
  ASSERT_EQ(requests(), 2u);
  std::vector<std::string> sent_messages;
  for (const auto& line : sent(1)) sent_messages.push_back(parsed(line)["message"]);
  EXPECT_EQ(sent_messages,
            (std::vector<std::string>{"unknown category in server response ignored", "window info"}));
}

// Lines are removed by their text, not by their position or number: the copy appended during the
// request goes too, although it was not part of the body, and the new line stays.
TEST_F(Upload, TrimmingRemovesEveryCopyOfAnUploadedLineAndKeepsNewLines) {
  record(LogLevel::Error, "uploaded");
  auto line = log_lines().at(0);
  answer([&](const SeenRequest&) {
    // Written while the request runs: the upload holds no lock of the log now.
    std::lock_guard lock(logger->log->lock);
    EXPECT_TRUE(append_to_log(*logger->log, line + "\n{\"fresh\":1}\n"));
    return reply(200, R"({"enabled":true})");
  });
  set_endpoint(endpoint());
  cycle();
  EXPECT_EQ(log_lines(), std::vector<std::string>{R"({"fresh":1})"});
  // The size has to account for what was appended during the request: 11 bytes of JSON and the
  // newline make 12.
  EXPECT_EQ(logger->log->size.load(), std::string(R"({"fresh":1})" "\n").size());
}

// A failed rewrite turns the accepted upload into a failure, with a pause of 1 s. The old file
// keeps its lines, so they are not lost, and the quota is charged only once the log is settled.
TEST_F(Upload, ALogThatCannotBeRewrittenKeepsItsLinesAndChargesNoQuota) {
  record(LogLevel::Error, "must stay");
  auto before = log_lines();
  answer([&](const SeenRequest&) {
    // The log's folder goes away while the request runs: the rewrite cannot create the file.
    std::filesystem::rename(folder / "local", folder / "away");
    return reply(200, R"({"enabled":true})");
  });
  set_endpoint(endpoint());
  EXPECT_EQ(cycle(), 1s);
  EXPECT_EQ(lines_of(read_text(folder / "away" / "diagnostics.ndjson")), before);
  EXPECT_EQ(bytes_today(), 0u);
  // The old file has moved away, so the failure record is the sole line of a log newly made at the
  // former path.
  EXPECT_EQ(messages(), std::vector<std::string>{"upload failed: No such file or directory (os error 2)"});
}

TEST_F(Upload, PastTheDailyQuotaOnlyErrorAndPanicLinesGoUntilTheNextUtcDay) {
  **logger->quota.lock() = UploadQuota{"2026-01-01", kDailyUploadQuotaBytes - 100};
  // A random hex digit carries four bits, so gzip cannot shrink the digits much below half their
  // length. Even 1,500 of them exceed the 100 bytes left by far.
  record(LogLevel::Error, "incompressible " + util::random_hex(1500).value());
  set_endpoint(endpoint());
  EXPECT_EQ(cycle(), 5s);  // the upload that crosses the quota completes
  ASSERT_EQ(requests(), 1u);
  EXPECT_GE(bytes_today(), kDailyUploadQuotaBytes);
  EXPECT_EQ(count_of("daily upload quota reached; only panic/error will be uploaded"), 1u);

  record(LogLevel::Warn, "warn after the quota");
  record(LogLevel::Error, "error after the quota");
  record(LogLevel::Error, "panic after the quota", DiagnosticCategory::Panic);
  clock.advance(60s);
  cycle();
  ASSERT_EQ(requests(), 2u);
  std::vector<std::string> levels;
  for (const auto& line : sent(1)) levels.push_back(parsed(line)["message"]);
  EXPECT_EQ(levels, (std::vector<std::string>{"error after the quota", "panic after the quota"}));
  // The first notice was held back by the quota and is still in the log; the second upload has
  // added another.
  EXPECT_EQ(count_of("daily upload quota reached; only panic/error will be uploaded"), 2u);

  // With the earlier 60 s the clock is past midnight UTC. The count starts again and the warn line
  // that was held back goes out.
  clock.advance(hours(24));  // 2026-01-02 in UTC
  cycle();
  ASSERT_EQ(requests(), 3u);
  auto third = server.requests()[2].body;
  EXPECT_NE(third.find("warn after the quota"), std::string::npos);
  EXPECT_EQ((*logger->quota.lock())->utc_date, "2026-01-02");
}

TEST(UploadEndpoint, OnlyHttpsOrHttpToThisComputerIsAccepted) {
  const std::pair<const char*, bool> cases[] = {
      {"https://api.example.com/v1/diagnostics", true},
      {"HTTPS://API.EXAMPLE.COM/x?key=1", true},
      {"http://127.0.0.1:8080/diag", true},
      {"http://localhost/diag", true},
      {"http://[::1]:9000/diag", true},
      {"http://example.com/diag", false},
      {"http://127.0.0.2/diag", false},
      {"http://127.0.0.1.example.com/diag", false},
      {"http://127.0.0.1@example.com/diag", false},
      {"ftp://127.0.0.1/diag", false},
      {"file:///etc/passwd", false},
      {"/v1/diagnostics", false},
      {"api.example.com/v1", false},
      {"", false},
  };
  for (auto [endpoint, accepted] : cases) EXPECT_EQ(check_upload_endpoint(endpoint).has_value(), accepted) << endpoint;
}

TEST_F(Upload, AnEndpointOutsideTheAcceptedOnesNeverReachesTheNetwork) {
  auto port = std::to_string(server.port());
  // Two of these carry the test server's port, so a request that wrongly got through to this
  // computer would be counted below.
  const std::string cases[] = {"ftp://127.0.0.1:" + port + "/diag", "file:///etc/passwd", "http://example.invalid/diag",
                               "http://127.0.0.1.localtest.invalid:" + port + "/diag", "/v1/diagnostics"};
  for (const auto& url : cases) {
    restart_worker();
    set_endpoint(url);
    record(LogLevel::Error, "not for " + url);
    // A refused endpoint is handled like any other failure, with a record and the first back-off
    // step; the new worker keeps that step at 1 s.
    EXPECT_EQ(cycle(), 1s) << url;
    EXPECT_EQ(messages().back(), std::string("upload failed: ") + kInvalidUploadEndpoint) << url;
  }
  EXPECT_EQ(requests(), 0u);
}

TEST_F(Upload, PlainHttpToTheLoopbackHostIsUploaded) {
  HttpsServer plain(HttpsServer::Transport::Plain);
  plain.route("/", [](const SeenRequest&) { return reply(200, R"({"enabled":true})"); });
  fw::HttpClient plain_client;  // goes before the server, so no kept-alive connection holds it up
  std::size_t uploads = 0;
  for (const char* host : {"127.0.0.1", "localhost"}) {
    // A worker for each host, since the clock stands still and a worker that has just uploaded
    // would not be due again.
    UploadWorker plain_worker(logger, plain_client);
    set_endpoint(plain.url("/diag", host));
    record(LogLevel::Error, std::string("to ") + host);
    EXPECT_EQ(plain_worker.run_cycle(), 5s) << host;
    ASSERT_EQ(plain.requests().size(), ++uploads) << host;
    EXPECT_NE(plain.requests().back().body.find(std::string("to ") + host), std::string::npos);
  }
}

// An id that is not plain printable ASCII costs the header but not the upload. Two uploads per
// worker show that the notice is written by the first and not repeated, and a new worker writes it
// again.
TEST_F(Upload, ADeviceIdThatCannotBeAHeaderValueIsLeftOutOnceRecorded) {
  const char* ids[] = {"line\nbreak", "caf\xC3\xA9", "tab\there"};
  answer(200, R"({"enabled":true,"level":"error"})");  // keeps the warn notices in the log
  set_endpoint(endpoint());
  const std::string notice = "device id not sent: it holds a control character or a non-ASCII character";
  std::size_t notices = 0;
  for (const char* id : ids) {
    logger->device_id = id;
    restart_worker();
    for (int upload = 0; upload < 2; ++upload) {
      record(LogLevel::Error, "upload " + std::to_string(upload));
      clock.advance(60s);
      EXPECT_EQ(cycle(), 5s) << id;
      EXPECT_EQ(server.requests().back().header("X-Device-Hash"), std::nullopt) << id;
    }
    EXPECT_EQ(count_of(notice), ++notices) << id;  // once per thread, not per upload
  }
  // An empty id (none could be made) is still sent, empty.
  testing_support::RawHttpEndpoint raw(
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 16\r\nConnection: close\r\n\r\n"
      R"({"enabled":true})");
  logger->device_id = "";
  restart_worker();
  set_endpoint(raw.url("/diag"));
  record(LogLevel::Error, "empty id");
  cycle();
  ASSERT_EQ(raw.requests().size(), 1u);
  // The field's value is empty; clients may put optional white space after the colon.
  const std::string head = raw.requests()[0].head + "\r\n";
  auto at = head.find("\r\nX-Device-Hash:");
  ASSERT_NE(at, std::string::npos) << head;
  // 16 is the length of the searched text: two bytes of line end, 13 of the name and the colon.
  // The end is looked for from at + 2, past the line end in front of the name.
  auto value = head.substr(at + 16, head.find("\r\n", at + 2) - (at + 16));
  EXPECT_EQ(value.find_first_not_of(" \t"), std::string::npos) << head;
}

// "enabled" is required, the other fields may be missing and then get an empty level, the default
// categories and 0. A field of the wrong type, a repeated key or a second value after the object
// voids the whole answer, while unknown keys are ignored. An empty category list stays empty, and
// the full unsigned 64-bit range is accepted.
TEST(UploadAnswers, TheServerConfigIsReadStrictly) {
  struct Case {
    const char* body;
    std::optional<ServerConfig> config;
  } cases[] = {
      {"", std::nullopt},
      {" \n\t", std::nullopt},
      {"not json", std::nullopt},
      {"[]", std::nullopt},
      {"{}", std::nullopt},
      {R"({"enabled":"yes"})", std::nullopt},
      {R"({"enabled":true,"enabled":false})", std::nullopt},
      {R"({"enabled":true} {})", std::nullopt},
      {R"({"enabled":true,"level":null})", std::nullopt},
      {R"({"enabled":true,"categories":["window",1]})", std::nullopt},
      {R"({"enabled":true,"categories":"window"})", std::nullopt},
      {R"({"enabled":true,"next_upload_after_s":-1})", std::nullopt},
      {R"({"enabled":true,"next_upload_after_s":1.5})", std::nullopt},
      {R"({"enabled":true,"next_upload_after_s":"60"})", std::nullopt},
      {"{\"enabled\":true}\r\n ",
       ServerConfig{.enabled = true, .level = "", .categories = default_upload_categories(), .next_upload_after_s = 0}},
      {R"({"extra":{"a":1},"enabled":false,"level":"Debug","categories":[],"next_upload_after_s":18446744073709551615})",
       ServerConfig{.enabled = false, .level = "Debug", .categories = {}, .next_upload_after_s = UINT64_MAX}},
  };
  for (const auto& c : cases) {
    auto config = read_server_config(c.body);
    ASSERT_EQ(config.has_value(), c.config.has_value()) << c.body;
    if (!config) continue;
    EXPECT_EQ(config->enabled, c.config->enabled) << c.body;
    EXPECT_EQ(config->level, c.config->level) << c.body;
    EXPECT_EQ(config->categories, c.config->categories) << c.body;
    EXPECT_EQ(config->next_upload_after_s, c.config->next_upload_after_s) << c.body;
  }
}

// The detail brings its own leading dash, so it can follow the status text directly and is empty
// when there is nothing to add. Blank decides only whether a part is used: " E1 " keeps its
// spaces, and a message of one space is dropped together with the colon. Values that are not
// strings are passed over.
TEST(UploadAnswers, TheErrorDetailTakesCodeAndMessageThatAreNotBlank) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"error":{"code":"E1","message":"went wrong"}})", " \u2014 E1: went wrong"},
      {R"({"error":{"code":" E1 ","message":" "}})", " \u2014  E1 "},
      {R"({"error":{"code":"","message":"only the message"}})", " \u2014 only the message"},
      {R"({"error":{"code":7,"message":null}})", ""},
      {R"({"error":"flat text"})", ""},
      {R"({"message":"no error key"})", ""},
      {R"(["error"])", ""},
      {"<html>bad gateway</html>", ""},
      {"", ""},
  };
  for (auto [body, detail] : cases) EXPECT_EQ(http_error_detail(body), detail) << body;
}

TEST(UploadThread, AThreadThatCannotStartAnswersTheSystemsText) {
  // Makes the next thread start fail with this text, so the thread body does not run and a bare
  // logger without a log file is enough.
  util::fail_next_thread_start("Resource temporarily unavailable");
  auto started = start_upload_thread(std::make_shared<DiagnosticsLogger>());
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "Resource temporarily unavailable");
}

}  // namespace
