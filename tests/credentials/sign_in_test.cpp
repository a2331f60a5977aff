/*
 * Follows a sign-in through the commands, from challenge over code exchange to stored session, and
 * checks after each step the reply, the vault, the session generation and the events. The central
 * rules are that a state redeems once, that a failed exchange leaves the stored session alone, and
 * that an account with another subject is parked until it is confirmed. Pending logins live in
 * memory with a twin in the vault, which is why several tests restart the application between
 * challenge and exchange. Time moves only through the virtual clock, so limits are tested at their
 * exact second.
 */
#include <algorithm>
#include <functional>
#include <set>

#include "credentials/sign_in_support.hpp"
#include "support/https_server.hpp"
#include "util/base64.hpp"
#include "util/random.hpp"

using namespace ruva;
using namespace ruva::credentials;
using testing_support::AuthStub;
using testing_support::Reply;
using win32::sim::Op;

namespace {

// What the vault holds after a session is deleted: a marker in the entry's place, not a missing
// entry.
constexpr const char* kSignInTomb = R"({"deleted":true})";

class SignIn : public testing_support::SignInApp {
 protected:
  std::string session() const { return stored("auth:session"); }
  std::string twin(const std::string& state) const { return stored("auth:pkce-" + state); }
  // The targets as UTF-8, in the order of the vault's deletion log.
  std::vector<std::string> deleted_targets() const {
    std::vector<std::string> out;
    for (const auto& t : os.credential_delete_log()) out.push_back(util::utf16_to_utf8_lossy(t));
    return out;
  }
};

TEST_F(SignIn, EndToEndFromChallengeToACachedRefresh) {
  auto c = challenge();
  // A SHA-256 digest has 32 bytes, which take 43 Base64url characters without padding; the state
  // has the same length.
  EXPECT_EQ(c.state.size(), 43u);
  EXPECT_EQ(c.challenge.size(), 43u);
  auto twin_json = json(twin(c.state));
  ASSERT_TRUE(twin_json.is_object());
  EXPECT_EQ(twin_json.begin().key(), "verifier") << "the twin's members come in their order";
  // Ties the two halves together: only the challenge leaves the application, while the verifier
  // behind it waits in the vault.
  EXPECT_EQ(pkce_challenge(twin_json["verifier"].get<std::string>()), c.challenge);

  // The browser: the service records the challenge and mails a code.
  auto code = browser_code("ada@example.com", c);
  auto login = json(stub.login_bodies().at(0));
  EXPECT_EQ(login["code_challenge_method"], "S256");
  EXPECT_EQ(login["state"], c.state);

  // Read just before the exchange, so that the check for `before + 1` proves the sign-in raised
  // the generation exactly once.
  auto before = generation();
  // The blank and the line break stand for a code pasted carelessly; the request body checked
  // below holds it without them.
  auto got = json(exchange(" " + code + "\n", c.state));
  EXPECT_EQ(got["ok"], true);
  EXPECT_EQ(got["expiresIn"], 1800);
  EXPECT_EQ(got["email"], "ada@example.com");
  EXPECT_EQ(got["sub"], "sub-ada@example.com");
  EXPECT_EQ(got["accountSwitch"], false);
  EXPECT_TRUE(got["accessToken"].is_string());
  EXPECT_EQ(generation(), before + 1);
  EXPECT_EQ(session(), R"({"email":"ada@example.com","refresh_token":"rt-s3cr3t-1","sub":"sub-ada@example.com"})");
  EXPECT_EQ(session_events("main"), std::vector<std::string>{"true"});
  EXPECT_TRUE(session_events("chat-1").empty()) << "the caller is not told";

  // The exchange request: sorted compact body with the trimmed code, one header of our own.
  auto requests = stub.server().requests();
  auto sent = std::find_if(requests.begin(), requests.end(), [](auto& r) { return r.path == "/v1/auth/exchange"; });
  ASSERT_NE(sent, requests.end());
  EXPECT_EQ(sent->body, R"({"code":")" + code + R"(","code_verifier":")" + twin_json["verifier"].get<std::string>() +
                            R"(","state":")" + c.state + R"("})");
  EXPECT_EQ(sent->header("content-type"), "application/json");
  EXPECT_FALSE(sent->header("authorization"));

  // Used up: the twin is gone from the vault, and the state never redeems again.
  EXPECT_EQ(twin(c.state), "<none>");
  EXPECT_EQ(exchange(code, c.state), "rejected: " + std::string(kLoginStateUnknown));

  // A null `force` is accepted like a missing one. The two refreshes come from different windows,
  // yet the service sees one refresh token, so the second answer came from the cache shared by
  // both.
  auto first = json(call("auth_refresh", {{"force", nullptr}}, "main"));
  EXPECT_EQ(first["ok"], true);
  auto second = json(call("auth_refresh", util::Json::object(), "chat-1"));
  EXPECT_EQ(second["accessToken"], first["accessToken"]);
  EXPECT_EQ(stub.refresh_tokens_seen(), std::vector<std::string>{"rt-s3cr3t-1"});
}

// The state's form is checked before any lookup, so a malformed one costs the user nothing: the
// real state still redeems at the end.
TEST_F(SignIn, MalformedStatesFailBeforeAnyPendingLoginIsUsed) {
  auto c = challenge();
  auto code = browser_code("ada@example.com", c);
  auto writes = os.credential_calls().writes;
  // One character too few, far too many, two symbols outside the Base64url alphabet at the right
  // length of 43, and a trailing blank. The last shows that a state is not trimmed, unlike the
  // code.
  for (const std::string& bad : {std::string(42, 'a'), std::string(129, 'a'), c.state.substr(0, 42) + "=",
                                 c.state.substr(0, 42) + ".", c.state + " "}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(exchange(code, bad), "rejected: " + std::string(kLoginStateUnknown));
  }
  EXPECT_EQ(os.credential_calls().writes, writes) << "no twin was tombstoned";
  EXPECT_EQ(pending_logins(), 1u);
  EXPECT_EQ(json(exchange(code, c.state))["ok"], true);
}

// Memory is bounded at sixteen logins, but the vault is the second source: the one login that no
// longer fits in memory must still be found through its twin.
TEST_F(SignIn, SeventeenChallengesKeepSixteenInMemoryAndAllRedeem) {
  std::vector<Challenge> issued;
  for (int i = 0; i < 17; ++i) issued.push_back(challenge());
  EXPECT_EQ(pending_logins(), 16u);
  for (const auto& c : issued) {
    // Calls the redeeming step directly, so the test needs neither browser nor service; each
    // verifier must match the challenge issued with its state, which would show up mixed entries.
    auto verifier = take_pkce_entry_blocking(state, c.state);
    ASSERT_TRUE(verifier) << verifier.error();
    EXPECT_EQ(pkce_challenge(*verifier), c.challenge);
  }
  // Redeeming also empties memory, so no login can be taken from there again.
  EXPECT_EQ(pending_logins(), 0u);
}

TEST_F(SignIn, AfterARestartTheTwinRedeemsButNotAfter900Seconds) {
  auto kept = challenge();
  auto late = challenge();
  auto kept_code = browser_code("ada@example.com", kept);
  // The new process has no pending login in memory, so the exchange below can only succeed through
  // the twin.
  start();
  EXPECT_EQ(pending_logins(), 0u);
  EXPECT_EQ(json(exchange(kept_code, kept.state))["ok"], true);

  // `late` is now 900 seconds old, and the limit itself already counts as expired. The restart
  // makes sure that the twin's own expiry decides, not the one in memory.
  clock.advance(std::chrono::seconds(900));  // the wall clock moves with it
  start();
  EXPECT_EQ(exchange("code", late.state), "rejected: " + std::string(kLoginStateUnknown));
  EXPECT_NE(twin(late.state), "<none>") << "an expired twin stays until the next challenge";
  // The single write is the one that created the twin; a failed redemption that marked it as used
  // would make it two.
  EXPECT_EQ(os.credential_calls(target("auth:pkce-" + late.state)).writes, 1u) << "nothing written on failure";
}

// Issuing a challenge also sweeps the vault. The sweep must take expired, unreadable and
// tombstoned twins of this service, and must leave live twins, other keys and entries under the
// legacy target name.
TEST_F(SignIn, ChallengesTakeOnlyThisServicesStaleTwinsOutOfTheVault) {
  auto used = challenge();
  auto early = challenge();
  EXPECT_EQ(json(exchange(browser_code("ada@example.com", used), used.state))["ok"], true);
  // Left by others: an unreadable twin, a tombstoned one, the earlier product's twin, another key.
  const std::string junk(43, 'j'), buried(43, 'b');
  // The same state is seeded under the current and the legacy name, so the sweep has to tell them
  // apart by the whole target and not by the "auth:pkce-" prefix alone.
  seed_current("auth:pkce-" + junk, "not json");
  seed_current("auth:pkce-" + buried, kSignInTomb);
  seed_legacy("auth:pkce-" + junk, kSignInTomb);
  seed_current("provider:acme", kSignInTomb);
  // `early` lives 900 seconds, so at 899 it has one second left and must survive, while the twin
  // seeded next expires at this very moment and must go. Together they pin the boundary.
  clock.set_wall(clock.wall_now() + std::chrono::seconds(899));
  seed_current("auth:pkce-" + std::string(43, 'e'), stored_pkce_entry_json({"v", now_unix_ms()}));  // expires right now
  auto next = challenge();

  std::set<std::string> deleted;
  // Looks at the log and not only at what is left, so a deletion aimed at a foreign entry shows
  // even if the entry was not there.
  for (const auto& t : deleted_targets()) {
    EXPECT_TRUE(t.starts_with("auth:pkce-") && t.ends_with("." + std::string(CREDENTIAL_SERVICE))) << t;
    deleted.insert(t);
  }
  EXPECT_EQ(twin(used.state), "<none>");
  EXPECT_EQ(twin(junk), "<none>");
  EXPECT_EQ(twin(buried), "<none>");
  EXPECT_EQ(twin(std::string(43, 'e')), "<none>");
  EXPECT_NE(twin(early.state), "<none>") << "one second left";
  EXPECT_NE(twin(next.state), "<none>");
  EXPECT_TRUE(os.credential(legacy_target("auth:pkce-" + junk)));
  EXPECT_EQ(stored("provider:acme"), kSignInTomb);

  // A vault that refuses deletions does not fail the challenge.
  os.faults().fail(Op::CredDeleteW, {.times = 100, .code = 5});
  // 899 + 10 seconds puts `early` past its 900, so the sweep has a twin to delete and really meets
  // the refusal.
  clock.set_wall(clock.wall_now() + std::chrono::seconds(10));
  EXPECT_EQ(challenge().state.size(), 43u);
}

// The state is used up before the request is sent. A failure at the service therefore does not
// give it back, and the user has to start again with a new challenge.
TEST_F(SignIn, TheSameStateTwiceFailsAlsoAfterAFailureAtTheService) {
  auto c = challenge();
  auto code = browser_code("ada@example.com", c);
  // The body is not JSON, so the error is about the unreadable answer; the second exchange gets
  // the unknown-state text and never comes that far.
  stub.override_next_exchange(Reply{.status = 503, .body = "<html>busy</html>", .content_type = "text/html"});
  EXPECT_TRUE(exchange(code, c.state).starts_with("rejected: Antwort unlesbar: "));
  EXPECT_EQ(exchange(code, c.state), "rejected: " + std::string(kLoginStateUnknown));
}

// `member` is the raw JSON text of the lifetime, and no value means that the answer lacks it.
TEST_F(SignIn, TheTokenLifetimeIsClampedOrDefaulted) {
  struct Case {
    std::optional<std::string> member;
    int expected;
  };
  // Whole numbers from zero up are clamped to 60..3600: 0 and 59 become 60, 1800 stays, 100000
  // becomes 3600. Anything else, such as a fraction, a negative number, a string or a missing
  // member, gets the default of 3600, so -5 does not end at the lower limit.
  for (const Case& c : {Case{"0", 60}, Case{"30.5", 3600}, Case{"-5", 3600}, Case{R"("x")", 3600},
                        Case{std::nullopt, 3600}, Case{"100000", 3600}, Case{"1800", 1800}, Case{"59", 60}}) {
    SCOPED_TRACE(c.member.value_or("<missing>"));
    stub.set_exchange_expires_in(c.member);
    // The same account signs in each time, so no round is parked as an account switch, and every
    // reply carries a lifetime.
    EXPECT_EQ(json(sign_in("ada@example.com"))["expiresIn"], c.expected);
  }
}

// Every error may name a kind and a position but not quote the answer. The bodies carry "s3cr3t"
// so that a quoted piece would break the comparison.
TEST_F(SignIn, AnswersWithoutUsableTokensFailWithoutEchoingThem) {
  struct Case {
    std::string name;
    Reply reply;
    std::string expected;  // the whole text, or its start when it ends in ": "
  };
  const std::string jwt = testing_support::jwt_with_payload(R"({"sub":"x"})");
  // Positions come from the text itself. The cut body is 58 bytes long, so the parser misses its
  // end at byte 59; in the payload "s3cr3t!=" the first foreign symbol is at offset 6. The last
  // case has a blank email and a numeric subject, and neither counts as an identity.
  std::vector<Case> cases = {
      {"400 JSON without tokens", {.status = 400, .body = R"({"error":"invalid_grant"})"}, kNoTokens},
      {"HTML page",
       {.status = 502, .body = "<html>s3cr3t</html>"},
       "Antwort unlesbar: invalid JSON (syntax error) at byte 1"},
      {"cut inside the access token",
       {.status = 200, .body = R"({"refresh_token":"rt-s3cr3t","access_token":"at-s3cr3t-cut)"},
       "Antwort unlesbar: invalid JSON (unexpected end of input) at byte 59"},
      {"not an object", {.status = 200, .body = R"(["s3cr3t"])"}, kNoTokens},
      {"empty refresh token",
       {.status = 200, .body = R"({"access_token":")" + jwt + R"(","refresh_token":""})"},
       kNoTokens},
      {"no JWT payload",
       {.status = 200, .body = R"({"access_token":"s3cr3t","refresh_token":"rt-s3cr3t"})"},
       kNoJwtPayload},
      {"payload not Base64url",
       {.status = 200, .body = R"({"access_token":"h.s3cr3t!=.s","refresh_token":"rt-s3cr3t"})"},
       "Invalid Base64url symbol at offset 6."},
      {"payload not JSON",
       {.status = 200,
        .body = R"({"access_token":"h.)" + util::base64url_encode_unpadded({'s', '3', 'c', 'r', '3', 't'}) +
                R"(.s","refresh_token":"rt-s3cr3t"})"},
       "invalid JSON (syntax error) at byte 1"},
      {"no identity",
       {.status = 200,
        .body = R"({"access_token":")" + testing_support::jwt_with_payload(R"({"email":"  ","sub":7})") +
                R"(","refresh_token":"rt-s3cr3t"})"},
       kNoIdentity},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Read anew in each round: a failed exchange must neither store a session nor raise the
    // generation, or other windows would take the old session for replaced.
    auto before = generation();
    stub.override_next_exchange(c.reply);
    EXPECT_EQ(sign_in("ada@example.com"), "rejected: " + c.expected);
    EXPECT_EQ(session(), "<none>");
    EXPECT_EQ(generation(), before);
  }
  EXPECT_TRUE(session_events("main").empty());
}

// An empty subject is a value, not a missing one: it is stored as "" and takes part in the
// comparison of accounts.
TEST_F(SignIn, ClaimsAreTrimmedAndAnEmptySubjectIsKept) {
  stub.set_account("ada@example.com", {.email = "  ada@example.com\t", .sub = ""});
  auto got = json(sign_in("ada@example.com"));
  EXPECT_EQ(got["email"], "ada@example.com");
  EXPECT_EQ(got["sub"], "");
  EXPECT_EQ(session(), R"({"email":"ada@example.com","refresh_token":"rt-s3cr3t-1","sub":""})");

  // Without an email claim the replies say "", while the stored session leaves the member out
  // altogether.
  stub.set_account("bob@example.com", {.email = std::nullopt, .sub = "sub-bob"});
  EXPECT_EQ(sign_in("bob@example.com"),
            R"({"ok":false,"accessToken":null,"expiresIn":null,"email":"","sub":null,"accountSwitch":true})")
      << "a stored empty subject differs from any other";
  got = json(call("auth_confirm_account_switch"));
  EXPECT_EQ(got["email"], "");
  EXPECT_EQ(got["sub"], "sub-bob");
  EXPECT_EQ(session(), R"({"refresh_token":"rt-s3cr3t-2","sub":"sub-bob"})");
}

// A parked sign-in changes nothing that others can see: the stored session, the generation and the
// events stay as they were until the user confirms.
TEST_F(SignIn, AnotherAccountIsParkedUntilConfirmedOrRejected) {
  ASSERT_EQ(json(sign_in("ada@example.com"))["ok"], true);
  const auto ada = session();
  auto g = generation();

  // The whole text is compared because the reply must keep the tokens and the subject back:
  // `accessToken`, `expiresIn` and `sub` are null, and only the email is there to ask the user
  // with.
  auto parked = json(sign_in("bob@example.com"));
  EXPECT_EQ(
      parked.dump(),
      R"({"ok":false,"accessToken":null,"expiresIn":null,"email":"bob@example.com","sub":null,"accountSwitch":true})");
  EXPECT_EQ(session(), ada);
  EXPECT_EQ(generation(), g);
  EXPECT_EQ(session_events("main"), std::vector<std::string>{"true"}) << "only ada's sign-in was announced";

  // A third account replaces the parked one.
  auto third = json(sign_in("cy@example.com"));
  EXPECT_EQ(third["email"], "cy@example.com");
  // One second below the limit of 600, which the next test reaches exactly.
  clock.advance(std::chrono::seconds(599));
  auto confirmed = json(call("auth_confirm_account_switch"));
  EXPECT_EQ(confirmed["ok"], true);
  EXPECT_EQ(confirmed["email"], "cy@example.com");
  EXPECT_EQ(confirmed["sub"], "sub-cy@example.com");
  EXPECT_EQ(confirmed["expiresIn"], 1800) << "not reduced by the wait";
  EXPECT_EQ(json(session())["email"], "cy@example.com");
  EXPECT_EQ(generation(), g + 1);
  EXPECT_EQ(session_events("main"), (std::vector<std::string>{"true", "true"}));
  // Confirming takes the parked sign-in away, so a second confirmation finds nothing.
  EXPECT_EQ(call("auth_confirm_account_switch"), "rejected: " + std::string(kNoPendingSwitch));

  // Rejected: gone, nothing stored; rejecting nothing is fine too.
  ASSERT_EQ(json(sign_in("ada@example.com"))["accountSwitch"], true);
  EXPECT_EQ(call("auth_reject_account_switch"), "null");
  EXPECT_EQ(call("auth_reject_account_switch"), "null");
  EXPECT_EQ(call("auth_confirm_account_switch"), "rejected: " + std::string(kNoPendingSwitch));
  EXPECT_EQ(json(session())["email"], "cy@example.com");
}

TEST_F(SignIn, AParkedSwitchExpiresOrLosesToAChangedSession) {
  ASSERT_EQ(json(sign_in("ada@example.com"))["ok"], true);

  ASSERT_EQ(json(sign_in("bob@example.com"))["accountSwitch"], true);
  // At exactly 600 seconds the switch has expired. The first confirmation says so and drops it,
  // which is why the second finds none.
  clock.advance(std::chrono::seconds(600));
  EXPECT_EQ(call("auth_confirm_account_switch"), "rejected: " + std::string(kSwitchExpired));
  EXPECT_EQ(call("auth_confirm_account_switch"), "rejected: " + std::string(kNoPendingSwitch));

  ASSERT_EQ(json(sign_in("bob@example.com"))["accountSwitch"], true);
  // The new session has the same email as before, but the confirmation fails all the same: bob was
  // parked against a session that is no longer stored, and confirming would overwrite the newer
  // one.
  EXPECT_EQ(call("set_auth_session", {{"value", R"({"email":"ada@example.com","refresh_token":"rt-s3cr3t-x"})"}}),
            "null");
  EXPECT_EQ(call("auth_confirm_account_switch"), "rejected: " + std::string(kAccountChangedDuringLogin));
  EXPECT_EQ(json(session())["refresh_token"], "rt-s3cr3t-x");

  // Without a stored subject there is no switch: the new session replaces the old one.
  EXPECT_EQ(json(sign_in("bob@example.com"))["ok"], true);
  ASSERT_EQ(json(sign_in("ada@example.com"))["accountSwitch"], true);
  // Deleting the session also drops the parked switch, so a later confirmation cannot bring a
  // session back after signing out. Storing a session, as above, leaves it to the confirmation to
  // notice the change.
  EXPECT_EQ(call("delete_auth_session"), "null");
  EXPECT_EQ(call("auth_confirm_account_switch"), "rejected: " + std::string(kNoPendingSwitch));
  EXPECT_EQ(session(), kSignInTomb);
}

// The exchange takes time at the service, and the session may change meanwhile. Its result then
// counts for nothing: it is neither stored nor parked, and the session written last stays.
TEST_F(SignIn, ASessionChangedDuringTheExchangeWins) {
  ASSERT_EQ(json(sign_in("ada@example.com"))["ok"], true);
  struct Case {
    std::string sub, expected;
  };
  // The subject in the answer picks the path and with it the error text: the stored subject leads
  // to storing, another one to parking.
  for (const Case& c : {Case{"sub-ada@example.com", kAccountChangedDuringRefresh},  // would store
                        Case{"sub-other", kAccountChangedDuringLogin}}) {           // would park
    SCOPED_TRACE(c.sub);
    // Puts the same starting session back, since the round before ended with another one.
    ASSERT_EQ(call("set_auth_session", {{"value", R"({"refresh_token":"rt-s3cr3t-0","sub":"sub-ada@example.com"})"}}),
              "null");
    testing_support::Gate arrived, answer;
    const std::string body = R"({"access_token":")" +
                             testing_support::jwt_with_payload(R"({"sub":")" + c.sub + R"("})") +
                             R"(","refresh_token":"rt-s3cr3t-new"})";
    // The handler holds the answer back: `arrived` tells the test that the request is under way,
    // and `answer` lets it finish. Without the two gates the change of session could fall before
    // or after the exchange.
    stub.server().route("/v1/auth/exchange", [arrived, answer, body](const testing_support::SeenRequest&) {
      arrived.open();
      answer.wait();
      return Reply{.status = 200, .body = body, .content_type = "application/json"};
    });
    auto ch = challenge();
    auto pending = call_async("auth_exchange", {{"code", "c"}, {"state", ch.state}});
    ASSERT_TRUE(arrived.wait());
    // Keeps the same subject, so comparing accounts alone would miss it; any newer write has to
    // win.
    ASSERT_EQ(call("set_auth_session", {{"value", R"({"refresh_token":"rt-s3cr3t-mine","sub":"sub-ada@example.com"})"}},
                   "main"),
              "null");
    answer.open();
    EXPECT_EQ(testing_support::answer(pending.get()), "rejected: " + c.expected);
    EXPECT_EQ(json(session())["refresh_token"], "rt-s3cr3t-mine");
    EXPECT_EQ(call("auth_confirm_account_switch"), "rejected: " + std::string(kNoPendingSwitch));
  }
}

TEST_F(SignIn, AnExchangeWithoutAnAnswerFailsAtTheTimeLimit) {
  testing_support::SilentPort silent;
  auto c = challenge();
  // Must be replaced before `start()`, which hands `access` to the new application.
  access = std::make_shared<ServiceAccess>(ServiceAccessOptions{
      "https://127.0.0.1:" + std::to_string(silent.port()) + "/v1", stub.ca_file(), kLimit});
  start();  // the twin redeems in the new process
  auto pending = call_async("auth_exchange", {{"code", "c"}, {"state", c.state}});
  // The clock may move only once the request waits on it. Advanced earlier, the limit would be
  // counted from the later time and the exchange would never end.
  clock.wait_for_waiters(1);
  clock.advance(kLimit);
  EXPECT_EQ(testing_support::answer(pending.get()),
            "rejected: Einmalcode konnte nicht eingelöst werden: operation timed out");
  EXPECT_EQ(exchange("c", c.state), "rejected: " + std::string(kLoginStateUnknown)) << "used up all the same";
}

// The token alone would fit: 1260 characters are 2520 bytes in UTF-16. With the JSON around it the
// session has 1290 characters, so 2580 bytes, and exceeds the limit of 2560. The vault's refusal
// has to reach the caller, and the generation and events must not announce a session that was not
// stored.
TEST_F(SignIn, AnOverlongRefreshTokenFailsWithTheStoresLengthText) {
  auto before = generation();
  stub.override_next_exchange(Reply{.status = 200,
                                    .body = R"({"access_token":")" +
                                            testing_support::jwt_with_payload(R"({"sub":"s"})") +
                                            R"(","refresh_token":"rt-s3cr3t-)" + std::string(1250, 'x') + R"("})"});
  EXPECT_EQ(sign_in("ada@example.com"),
            "rejected: Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars");
  EXPECT_EQ(session(), "<none>");
  EXPECT_EQ(generation(), before);
  EXPECT_TRUE(session_events("main").empty());
}

// Without random bytes there is no verifier, so the challenge has to fail before it writes a twin
// or remembers a login.
TEST_F(SignIn, AFailingRandomSourceStoresNothing) {
  util::fail_random_source_for_tests(5);
  auto writes = os.credential_calls().writes;
  EXPECT_EQ(call("auth_login_challenge"), "rejected: OS Error: 5");
  EXPECT_EQ(os.credential_calls().writes, writes);
  EXPECT_EQ(pending_logins(), 0u);
}

TEST_F(SignIn, TheCommandsAreForAppWindowsOnly) {
  for (const char* command : {"auth_login_challenge", "auth_confirm_account_switch", "auth_reject_account_switch"})
    EXPECT_EQ(call(command, util::Json::object(), "overlay-1"),
              std::string("rejected: Fenster-Gate: overlay-1 darf diesen Command nicht aufrufen (AppOnly)"))
        << command;
}

// A stored session an earlier version or another program wrote may hold a lone half, escaped in
// its JSON or as a lone unit of the vault's UTF-16 value; each of its readers reads it as every
// text is read, U+FFFD for the half and the rest as stored.
TEST_F(SignIn, EveryReaderOfTheStoredSessionTakesALoneHalfAsTheReplacementCharacter) {
  const std::string stored = R"({"email":"ada\ud800@example.com","refresh_token":"rt-s3cr3t-0","sub":"sub-ada\udc00"})";
  // The same session with the halves as real UTF-16 units, which a UTF-8 string cannot carry;
  // hence the ready bytes.
  const auto units = testing_support::utf16le(
      u"{\"email\":\"ada\xD800@example.com\",\"refresh_token\":\"rt-s3cr3t-0\",\"sub\":\"sub-ada\xDC00\"}");
  struct Case {
    const char* reader;
    std::function<std::string()> read;
    std::string expected;
  } cases[] = {
      {"get_auth_session", [&] { return call("get_auth_session"); },
       "{\"email\":\"ada\uFFFD@example.com\",\"sub\":\"sub-ada\uFFFD\"}"},
      {"auth_refresh", [&] {
         // A rejection is not JSON, so it is passed on as text and shows up in the failure
         // message.
         auto got = call("auth_refresh");
         return got.starts_with("{") ? json(got)["ok"].dump() : got;
       }, "true"},
      // Another account signing in is parked: the exchange still knows whose session is stored.
      {"auth_exchange", [&] { return json(sign_in("bob@example.com"))["accountSwitch"].dump(); }, "true"},
      {"the twin of a pending login", [] {
         auto entry = parse_stored_pkce_entry(R"({"verifier":"v\udc00","expires_at_ms":5})");
         return entry ? entry->verifier : "<unread>";
       }, "v\uFFFD"},
  };
  for (bool as_units : {false, true}) {
    for (const auto& c : cases) {
      // Each reader starts from a freshly stored session, so none depends on what the one before
      // left behind.
      ASSERT_TRUE(set_auth_session_blocking(stored));
      // Goes straight into the vault, past the command that would have to take the value as UTF-8.
      if (as_units) seed(target("auth:session"), units);
      const auto blob = os.credential(target("auth:session"))->CredentialBlob;
      EXPECT_EQ(c.read(), c.expected) << c.reader << (as_units ? " (lone units)" : "");
      // Reading must not repair: the stored bytes stay the same, with the halves still in them.
      EXPECT_EQ(os.credential(target("auth:session"))->CredentialBlob, blob) << c.reader;
    }
  }
}

// Needs no application, as the function works on the token's text alone. It decodes only the part
// after the first dot: "h" would not be valid Base64url, and the token with no third part still
// gets as far as its claims.
TEST(JwtIdentityClaims, ReadsThePayloadsIdentityOnly) {
  using testing_support::jwt_with_payload;
  struct Case {
    std::string token, email;
    std::optional<std::string> sub;
    std::string error;
  };
  // {"sub":""} counts as an identity and {} does not, so presence decides for the subject. "e30"
  // is the Base64url of {}: a padding sign after it is a foreign symbol at offset 3, and the five
  // characters of "e30xA" leave one over, whose 6 bits cannot fill a byte.
  for (const Case& c : {
           Case{jwt_with_payload(R"({"email":" a@b.c ","sub":"s"})"), "a@b.c", "s", ""},
           Case{jwt_with_payload(R"({"sub":""})"), "", "", ""},
           Case{jwt_with_payload(R"({"email":"a\ud800@b.c","sub":"s\udc00"})"), "a\uFFFD@b.c", "s\uFFFD", ""},
           Case{"h." + util::base64url_encode_unpadded({'{', '}'}), "", std::nullopt, kNoIdentity},
           Case{jwt_with_payload("[1]"), "", std::nullopt, kNoIdentity},
           Case{"no-dots", "", std::nullopt, kNoJwtPayload},
           Case{"h.e30=.s", "", std::nullopt, "Invalid Base64url symbol at offset 3."},
           Case{"h.e30xA.s", "", std::nullopt, "Invalid Base64url length."},
       }) {
    SCOPED_TRACE(c.token);
    auto got = jwt_identity_claims(c.token);
    if (!c.error.empty()) {
      EXPECT_EQ(testing_support::error_of(got), c.error);
      continue;
    }
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->email, c.email);
    EXPECT_EQ(got->sub, c.sub);
  }
}

}  // namespace
