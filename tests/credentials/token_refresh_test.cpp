/*
 * Drives the "auth_refresh" call against a stub service, a simulated credential vault and a clock
 * that the tests move by hand. The fixture stores a session first; a refresh then redeems its
 * refresh token at the stub, may write a rotated token or a tombstone back to the vault, and keeps
 * the access token in a cache tied to the credential generation. The tests check the answer, the
 * vault text, the generation and the number of requests together. Calls that must wait run
 * asynchronously, and the test thread advances the clock once the expected waiters are in place.
 */
#include <atomic>
#include <set>
#include <sstream>
#include <thread>

#include "credentials/sign_in_support.hpp"
#include "util/panic.hpp"
#include "util/thread.hpp"

using namespace ruva;
using namespace ruva::credentials;
using testing_support::AuthStub;
using Mode = testing_support::AuthStub::RefreshMode;
using win32::sim::Op;

namespace {

// What the vault holds once a session has ended: the entry is overwritten with this text, not
// removed.
constexpr const char* kRefreshTomb = R"({"deleted":true})";
// The refresh token carries the secret mark, so an error text that quotes it can be found.
constexpr const char* kStored = R"({"email":"ada@example.com","refresh_token":"rt-s3cr3t-0","sub":"sub-ada"})";

class Refresh : public testing_support::SignInApp {
 protected:
  void SetUp() override {
    SignInApp::SetUp();
    // A write of the session moves the generation, so no earlier test's cached answer is served.
    ASSERT_TRUE(set_auth_session_blocking(kStored));
  }
  // An answer that is no JSON, such as "rejected: ...", comes back as a JSON string, so a caller
  // can compare it or print it like the others.
  util::Json refresh(bool force = false, const std::string& label = "chat-1") {
    auto got = call("auth_refresh", force ? util::Json{{"force", true}} : util::Json::object(), label);
    auto j = util::Json::parse(got, nullptr, false);
    if (j.is_discarded()) return got;
    return j;
  }
  std::string session() const { return stored("auth:session"); }
  unsigned session_writes() const { return os.credential_calls(target("auth:session")).writes; }
  // Lets the pause after the `attempt`-th write pass: the request's time limit and the pause wait.
  void pass_pause(unsigned attempt, std::chrono::milliseconds by = std::chrono::milliseconds(150)) {
    while (session_writes() < writes_before + attempt) std::this_thread::yield();
    // Advancing before the pause has begun would leave it waiting for its full length from the
    // later time.
    clock.wait_for_waiters(2);
    clock.advance(by);
  }
  // Lets every time limit of earlier requests pass, so the next one's is the only deadline.
  void expire_earlier_limits() {
    clock.advance(kLimit);
    while (clock.waiters() > 0) std::this_thread::yield();
  }
  // Must be read before the call under test starts; pass_pause counts that call's writes from
  // here.
  unsigned writes_before = 0;
  // The diagnostics records of refresh requests so far.
  static std::vector<util::Json> refresh_records() {
    // The log may already hold records of earlier tests, so callers look at the last ones or at
    // the growth in number.
    std::vector<util::Json> records;
    std::istringstream lines(testing_support::diagnostics_log_text());
    for (std::string line; std::getline(lines, line);) {
      auto j = util::Json::parse(line, nullptr, false);
      if (j.is_object() && j.value("module", "") == "auth.refresh") records.push_back(j);
    }
    return records;
  }
  // Compared as text with the whole answer, so the order of the keys counts too.
  static std::string not_ok(bool expired) {
    return std::string(R"({"ok":false,"accessToken":null,"expiresIn":null,"expired":)") + (expired ? "true" : "false") +
           "}";
  }
};

TEST_F(Refresh, ConcurrentCallsShareOneRequestAndTheCacheCountsDown) {
  testing_support::Gate hold;
  // Keeps the first request unanswered while the second call comes in.
  stub.hold_refreshes(hold);
  auto first = call_async("auth_refresh", util::Json::object(), "main");
  auto second = call_async("auth_refresh", util::Json::object(), "chat-1");
  while (stub.refresh_requests() == 0) std::this_thread::yield();
  hold.open();
  auto a = json(testing_support::answer(first.get()));
  auto b = json(testing_support::answer(second.get()));
  EXPECT_EQ(stub.refresh_requests(), 1);
  EXPECT_EQ(a["accessToken"], b["accessToken"]);
  // Whichever call took the cache first made the request; the other got the cached answer,
  // which ends 30 s early.
  std::set<int> lifetimes = {a["expiresIn"].get<int>(), b["expiresIn"].get<int>()};
  EXPECT_EQ(lifetimes, (std::set<int>{870, 900}));
  EXPECT_EQ(a["expired"], false);

  // The cached answer had 870 s; 870 - 10.5 = 859.5, served as 859.
  clock.advance(std::chrono::milliseconds(10500));
  EXPECT_EQ(refresh()["expiresIn"], 859) << "whole seconds left, the fraction dropped";
  EXPECT_EQ(stub.refresh_requests(), 1);

  // The cached token is still good for 859 s, so a new one shows that force passes the cache by.
  EXPECT_NE(refresh(/*force=*/true)["accessToken"], a["accessToken"]);
  EXPECT_EQ(stub.refresh_requests(), 2);
}

TEST_F(Refresh, AShortLifetimeIsRaisedAndServedForThirtySeconds) {
  stub.set_refresh_expires_in(45);
  // 45 s is raised to 60 s; the cache ends 30 s early, which leaves 30 s of serving it.
  EXPECT_EQ(refresh()["expiresIn"], 60);
  clock.advance(std::chrono::seconds(29));
  EXPECT_EQ(refresh()["expiresIn"], 1);
  EXPECT_EQ(stub.refresh_requests(), 1);
  // At exactly 30 s nothing is left of the cached answer, so this call makes a request.
  clock.advance(std::chrono::seconds(1));
  EXPECT_EQ(refresh()["expiresIn"], 60);
  EXPECT_EQ(stub.refresh_requests(), 2);
}

TEST_F(Refresh, ANewSessionIsNeverServedTheOldOnesToken) {
  auto old = refresh();
  EXPECT_EQ(call("delete_auth_session"), "null");
  // The old token has lifetime left, yet signing out moved the generation and so put it out of
  // use.
  EXPECT_EQ(refresh().dump(), not_ok(false)) << "signed out: no request";
  ASSERT_EQ(json(sign_in("bob@example.com"))["ok"], true);
  auto fresh = refresh();
  EXPECT_EQ(fresh["ok"], true);
  EXPECT_NE(fresh["accessToken"], old["accessToken"]);
  // Two tokens for three refreshes: the one made while signed out sent nothing.
  EXPECT_EQ(stub.refresh_tokens_seen(), (std::vector<std::string>{"rt-s3cr3t-0", "rt-s3cr3t-2"}));
}

TEST_F(Refresh, TheServicesAnswerDecidesTheSession) {
  struct Case {
    std::string name;
    Mode mode;
    std::string answer;   // the whole JSON, or the error text
    std::string session;  // afterwards
    int generation_step;
  };
  const std::string rotated = R"({"email":"ada@example.com","refresh_token":"rt-s3cr3t-rotated","sub":"sub-ada"})";
  for (const Case& c : {
           Case{"401", Mode::Unauthorized, not_ok(true), kRefreshTomb, 1},
           Case{"500", Mode::ServerError, not_ok(false), kStored, 0},
           Case{"no access token", Mode::NoAccessToken, not_ok(false), kStored, 0},
           Case{"not JSON", Mode::NotJson, "rejected: Antwort unlesbar: invalid JSON (syntax error) at byte 1", kStored,
                0},
           Case{"no rotation", Mode::Ok, "", kStored, 0},
           Case{"rotation", Mode::Rotate, "", rotated, 0},
           Case{"rotation to empty", Mode::RotateToEmpty, "",
                R"({"email":"ada@example.com","refresh_token":"","sub":"sub-ada"})", 0},
       }) {
    SCOPED_TRACE(c.name);
    // Undoes what the case before left in the vault and moves the generation; otherwise a success
    // cached there would answer this case without a request.
    ASSERT_TRUE(set_auth_session_blocking(kStored));
    stub.set_refresh_mode(c.mode);
    // Read after the store above, which moves the generation itself.
    auto g = generation();
    auto got = refresh();
    if (c.answer.empty())
      EXPECT_EQ(got["ok"], true) << got;
    else
      EXPECT_EQ(got.is_string() ? got.get<std::string>() : got.dump(), c.answer);
    EXPECT_EQ(session(), c.session);
    // A rotation replaces the token within the same session and leaves the generation alone; the
    // 401 ends the session and moves it by one.
    EXPECT_EQ(generation(), g + c.generation_step);
  }
  // After the rotation to "": nothing to redeem, no request; after a 401 likewise.
  auto requests = stub.refresh_requests();
  // Forced, because the last case succeeded and its cached token would be served otherwise.
  EXPECT_EQ(refresh(true).dump(), not_ok(false));
  ASSERT_TRUE(set_auth_session_blocking(kStored));
  stub.set_refresh_mode(Mode::Unauthorized);
  EXPECT_EQ(refresh().dump(), not_ok(true));
  // Expired is told once, by the call that met the 401; after it the tombstone has no token to
  // send.
  EXPECT_EQ(refresh().dump(), not_ok(false));
  ASSERT_TRUE(set_auth_session_blocking(R"({"email":"ada@example.com"})"));
  EXPECT_EQ(refresh().dump(), not_ok(false)) << "a session without a refresh token";
  EXPECT_EQ(stub.refresh_requests(), requests + 1);
}

TEST_F(Refresh, ARotatedTokenThatCannotBeStoredEndsTheSession) {
  stub.set_refresh_mode(Mode::Rotate);
  // Three failures use up the three tries for the rotated token, with a 150 ms pause after the
  // first and the second. The fourth write, the tombstone, goes through.
  os.faults().fail(Op::CredWriteW, {.times = 3, .code = 5, .target = target("auth:session")});
  auto g = generation();
  writes_before = session_writes();
  auto pending = call_async("auth_refresh", util::Json::object());
  pass_pause(1);
  // 150 + 149 = 299 ms, one short of both pauses, so the third try must not have come yet.
  pass_pause(2, std::chrono::milliseconds(149));
  EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout) << "300 ms not yet passed";
  clock.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(testing_support::answer(pending.get()), not_ok(true));
  EXPECT_EQ(session(), kRefreshTomb);
  EXPECT_EQ(generation(), g + 1);

  // And when the tombstone cannot be written either, both texts come back; the session stays.
  ASSERT_TRUE(set_auth_session_blocking(kStored));
  // The fourth failure hits the tombstone, which is tried once: a second try would have succeeded
  // and replaced the session.
  os.faults().fail(Op::CredWriteW, {.times = 4, .code = 5, .target = target("auth:session")});
  g = generation();
  writes_before = session_writes();
  pending = call_async("auth_refresh", util::Json::object());
  pass_pause(1);
  pass_pause(2);
  EXPECT_EQ(testing_support::answer(pending.get()),
            "rejected: Platform secure storage failure: Windows error code 5; logout failed: Platform secure storage "
            "failure: Windows error code 5");
  EXPECT_EQ(session(), kStored);
  EXPECT_EQ(generation(), g);
}

TEST_F(Refresh, EveryRequestIsRecordedWhenItsHeadArrivesOrItFails) {
  refresh();
  // The limit of the finished request still waits on the clock; left there, it would satisfy
  // wait_for_waiters(1) before the stalled request has set its own.
  expire_earlier_limits();
  stub.set_refresh_mode(Mode::Stall);
  auto pending = call_async("auth_refresh", util::Json{{"force", true}});
  clock.wait_for_waiters(1);
  clock.advance(kLimit);
  EXPECT_EQ(testing_support::answer(pending.get()), not_ok(false));
  EXPECT_EQ(session(), kStored);

  auto records = refresh_records();
  ASSERT_GE(records.size(), 2u);
  // The test clock stands still during the first refresh, hence its 0 ms; the second took the
  // whole limit.
  auto ok = records[records.size() - 2], failed = records.back();
  EXPECT_EQ(ok["category"], "network");
  EXPECT_EQ(ok["level"], "debug");
  EXPECT_EQ(ok["message"], "native auth refresh HTTP finished in 0 ms (status: 200)");
  EXPECT_EQ(failed["message"], "native auth refresh HTTP finished in 2000 ms (status: error)");
  // No status code among the fields, since no head arrived.
  EXPECT_EQ(failed["fields"].dump(),
            R"({"durationMs":2000,"host":"127.0.0.1","method":"POST","path":"/v1/auth/refresh"})");
}

TEST_F(Refresh, AStallAfterTheHeadFailsTheRefreshAndKeepsTheSession) {
  refresh();
  expire_earlier_limits();
  stub.set_refresh_mode(Mode::HeadThenSilence);
  // Counted before the call starts, so that the loop below ends with this call's record and not an
  // older one.
  auto records = refresh_records().size();
  auto pending = call_async("auth_refresh", util::Json{{"force", true}});
  // The head is in (its record is written before the body is read); the body never ends.
  while (refresh_records().size() == records) std::this_thread::yield();
  EXPECT_EQ(refresh_records().back()["fields"]["statusCode"], 200);
  // The limit covers the body as well as the head. Unlike a stall before the head, which answers
  // "ok": false, this one is rejected with an error text.
  clock.advance(kLimit);
  auto got = testing_support::answer(pending.get());
  EXPECT_TRUE(got.starts_with("rejected: Antwort unlesbar: ")) << got;
  EXPECT_EQ(session(), kStored);
}

// The fixture's clock, whose first reading on a blocking-pool thread panics: a refresh that fails
// while it holds the refresh cache and none of the credential locks.
class ClockThatPanicsOnce final : public util::Clock {
 public:
  // Keeps a reference, so the inner clock must outlive this one.
  explicit ClockThatPanicsOnce(util::Clock& inner) : inner_(inner) {}
  Instant now() const override {
    // The thread name is checked first, so a reading on another thread does not use up the one
    // panic; the exchange lets a single caller panic even when two read at once.
    if (util::current_thread_name() == "runtime-blocking" && !panicked_.exchange(true)) util::panic("the clock broke");
    return inner_.now();
  }
  WallTime wall_now() const override { return inner_.wall_now(); }
  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Instant deadline,
                  const std::function<bool()>& pred) override {
    return inner_.wait_until(lock, cv, deadline, pred);
  }

 private:
  util::Clock& inner_;
  mutable std::atomic<bool> panicked_{false};
};

TEST_F(Refresh, ARefreshThatPanicsEndsOnlyItselfAndTheNextOneReachesTheService) {
  {
    // Declared before the scope that installs it, so the fixture's clock is back in place before
    // this one is destroyed.
    ClockThatPanicsOnce panicking(clock);
    util::ScopedClock use(panicking);
    auto failed = call("auth_refresh");
    EXPECT_TRUE(failed.starts_with("rejected: task ") && failed.ends_with(" panicked")) << failed;
  }
  // The panic came before anything was sent.
  EXPECT_EQ(stub.refresh_requests(), 0);
  // Gets an answer only if the panicked refresh let go of the cache.
  auto next = refresh();
  ASSERT_TRUE(next.is_object()) << next;
  EXPECT_EQ(next["ok"], true);
  EXPECT_EQ(stub.refresh_requests(), 1);
}

}  // namespace
