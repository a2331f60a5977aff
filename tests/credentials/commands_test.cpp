/*
 * Drives the API key and sign-in session commands through the command table of a running fake app,
 * against a simulated Windows vault. A call carries a window label, passes the table's window gate
 * and comes back as text: JSON on success, "rejected: " and the message on failure. Beyond the
 * answers, the tests look at side effects: vault calls, stored entries, events received by other
 * windows and the session generation. The generation is compared with a value read beforehand, not
 * with a fixed number. The last test checks the emission loop alone, without an app.
 */
#include <memory>
#include <stdexcept>

#include "core/app_state.hpp"
#include "core/command_table.hpp"
#include "credentials/auth_session_commands.hpp"
#include "credentials/key_commands.hpp"
#include "credentials/support.hpp"
#include "fw/fake_app.hpp"
#include "support/poison.hpp"

using namespace ruva;
using namespace ruva::credentials;
using testing_support::answer;
using win32::sim::Op;

namespace {

constexpr const char* kTomb = R"({"deleted":true})";
// Names the calling window, so it fits only calls made from overlay-1.
constexpr const char* kGateRefusal = "rejected: Fenster-Gate: overlay-1 darf diesen Command nicht aufrufen (AppOnly)";

using testing_support::poison;

class CredentialCommands : public testing_support::VaultTest {
 protected:
  // Held here as well as managed by the app, so a test can poison a lock or park an account switch
  // from outside any command.
  std::shared_ptr<core::AppState> state = std::make_shared<core::AppState>();
  std::unique_ptr<testing_support::RunningApp> running;

  void SetUp() override {
    // The invoke handler below copies this shared pointer, which keeps the table alive after SetUp
    // returns.
    auto table = core::CommandTable::from_contract();
    register_key_commands(*table);
    register_auth_session_commands(*table);
    running = std::make_unique<testing_support::RunningApp>([&](fw::Builder& builder) {
      builder.manage(state, "AppState");
      builder.invoke_handler([table](fw::App& app, fw::Invocation& call) { return table->handle(app, call); });
    });
  }
  // A hook may capture a test's locals by reference, so one left in place would run in a later
  // test with dangling references.
  void TearDown() override { set_auth_session_read_hook({}); }

  // The label decides both whether the gate lets the call through and which window is left out of
  // the session events.
  std::string call(const std::string& command, const std::string& args = "{}", const std::string& label = "main") {
    return answer(running->call(label, command, args));
  }
  // Counts one target only, so reads of the legacy entry for the same user are not included.
  unsigned reads_of(const std::string& user) const { return os.credential_calls(target(user)).reads; }

  void open_window(const std::string& label) {
    fw::WindowConfig window;
    window.label = label;
    // A fatal assertion needs a function returning void, and it leaves only this helper, not the
    // calling test.
    ASSERT_TRUE(running->app().create_window(window));
    running->listen(label, kAuthSessionChangedEvent);
  }
  std::vector<std::string> session_events(const std::string& label) {
    std::vector<std::string> payloads;
    for (const auto& e : running->events_of(label))
      if (e.event == kAuthSessionChangedEvent) payloads.push_back(e.payload_json);
    // Payloads keep the order of the events, so a test can compare a window's whole history at
    // once.
    return payloads;
  }
  static std::uint64_t generation() { return auth_session_generation().load(); }
};

// ---- API keys ----

TEST_F(CredentialCommands, ReadsAreCachedUntilASetOrDeleteOfTheSameKeyDropsThem) {
  struct Kind {
    std::string name, id_key;
  };
  // Both kinds run the same script. For "provider" the names become get_provider_api_key,
  // providerId and the vault user provider:acme.
  for (const Kind& kind : {Kind{"provider", "providerId"}, Kind{"search", "sourceId"}}) {
    SCOPED_TRACE(kind.name);
    const std::string user = kind.name + ":acme";
    auto args = [&](const std::string& id, const char* value = nullptr) {
      util::Json a = {{kind.id_key, id}};
      // Get and delete pass no value, and then the member is left out instead of being sent as
      // null.
      if (value) a["value"] = value;
      return util::to_json_text(a);
    };
    const std::string get = "get_" + kind.name + "_api_key", set = "set_" + kind.name + "_api_key",
                      del = "delete_" + kind.name + "_api_key";

    EXPECT_EQ(call(get, args("acme")), "null");  // never set: the absence is recorded
    // Taken after the first get, so that whatever the first lookup cost is already in the
    // baseline.
    unsigned reads = reads_of(user);
    // The id is trimmed before the cache is consulted: " acme " finds the entry recorded for
    // "acme".
    EXPECT_EQ(call(get, args(" acme ")), "null");
    EXPECT_EQ(reads_of(user), reads) << "a second get reads no vault entry";

    // Set from another window than the one that reads: the cache is shared, so the absence
    // recorded for main has to go as well.
    EXPECT_EQ(call(set, args("acme", " sk-s3cr3t-1 "), "chat-3"), "null");
    EXPECT_EQ(call(get, args("acme")), "\" sk-s3cr3t-1 \"") << "values are stored untrimmed";
    // Asks only for more reads than before. A recorded absence still in use would have answered
    // null and left the count unchanged.
    EXPECT_GT(reads_of(user), reads);
    reads = reads_of(user);
    EXPECT_EQ(call(get, args("acme")), "\" sk-s3cr3t-1 \"");
    EXPECT_EQ(reads_of(user), reads);

    EXPECT_EQ(call(del, args("acme")), "null");
    EXPECT_EQ(stored(user), kTomb);
    EXPECT_EQ(call(get, args("acme")), "null");
    // `reads` still holds the count from before the delete, so this get must have gone back to the
    // vault.
    EXPECT_GT(reads_of(user), reads);
  }
}

TEST_F(CredentialCommands, ACachedKeyIsAnsweredWithoutABlockingJob) {
  // Job numbers count every blocking job of the runtime: a dummy job before and after a call
  // shows whether the call started one.
  auto next_job = [&] {
    return running->app().runtime().spawn_blocking_job<int>([] { return util::Result<int>(0); }).id();
  };
  struct Get {
    const char* command;
    const char* args;
  };
  // Each command uses an entry of its own, so each starts with a miss although all three share one
  // app and one cache.
  for (const Get& get : {Get{"get_api_key", "{}"}, Get{"get_provider_api_key", R"({"providerId":"acme"})"},
                         Get{"get_search_api_key", R"({"sourceId":"web"})"}}) {
    SCOPED_TRACE(get.command);
    auto before = next_job();
    EXPECT_EQ(call(get.command, get.args), "null");
    // On a miss the get takes number before + 1 and the second dummy before + 2; on a hit the
    // dummy itself takes before + 1.
    EXPECT_EQ(next_job(), before + 2) << "a miss reads on the blocking pool";
    before = next_job();
    EXPECT_EQ(call(get.command, get.args), "null");
    EXPECT_EQ(next_job(), before + 1) << "a hit is answered at once";
  }
}

TEST_F(CredentialCommands, TheServiceKeyIsDeletedBySettingTheEmptyValue) {
  EXPECT_EQ(call("set_api_key", R"({"value":"sk-s3cr3t-service"})"), "null");
  EXPECT_EQ(call("get_api_key"), "\"sk-s3cr3t-service\"");
  // The empty value stores the tombstone in place of the key, and the next get reads that as null.
  EXPECT_EQ(call("set_api_key", R"({"value":""})"), "null");
  EXPECT_EQ(stored("api-key"), kTomb);
  EXPECT_EQ(call("get_api_key"), "null");
  EXPECT_EQ(call("get_api_key", "{}", "overlay-1"), kGateRefusal);
}

TEST_F(CredentialCommands, AFailedWriteDropsTheEntryAndAFailedReadCachesNothing) {
  seed_current("provider:acme", "sk-s3cr3t-old");
  // Fills the cache with the old value, so the later read count can show whether the failed set
  // dropped it.
  EXPECT_EQ(call("get_provider_api_key", R"({"providerId":"acme"})"), "\"sk-s3cr3t-old\"");
  os.faults().fail(Op::CredWriteW, {.code = 5, .target = target("provider:acme")});
  EXPECT_EQ(call("set_provider_api_key", R"({"providerId":"acme","value":"sk-s3cr3t-new"})"),
            "rejected: Platform secure storage failure: Windows error code 5");
  unsigned reads = reads_of("provider:acme");
  EXPECT_EQ(call("get_provider_api_key", R"({"providerId":"acme"})"), "\"sk-s3cr3t-old\"");
  // Exactly one more read: the set dropped the cached entry although its write failed. Had the
  // entry stayed, the answer would be the same but the count would not move.
  EXPECT_EQ(reads_of("provider:acme"), reads + 1) << "the next read shows what the vault holds";

  // The string and the object are left open, so the file does not parse, and reading any key fails
  // on it.
  write_fallback(R"({"search:web": "sk-s3cr3t-unterminated)");
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto got = call("get_search_api_key", R"({"sourceId":"web"})");
    EXPECT_TRUE(got.starts_with("rejected: Fallback credential file is unreadable: ")) << got;
  }
  // One vault read for each attempt shows that the failure was not remembered. Once the file is
  // gone, the same get answers null.
  EXPECT_EQ(reads_of("search:web"), 2u);
  std::filesystem::remove(testing_support::fallback_file());
  EXPECT_EQ(call("get_search_api_key", R"({"sourceId":"web"})"), "null");
}

TEST_F(CredentialCommands, BlankOrPathLikeIdsTouchNoVaultEntry) {
  for (const char* id : {"", "   ", "a/b", "a\\\\b", "a\\u0000b"}) {
    for (const char* command : {"get_provider_api_key", "set_provider_api_key", "delete_provider_api_key"})
      EXPECT_EQ(call(command, std::string(R"({"providerId":")") + id + R"(","value":"sk-s3cr3t"})"),
                "rejected: Invalid credential identifier.")
          << command << " " << id;
    for (const char* command : {"get_search_api_key", "set_search_api_key", "delete_search_api_key"})
      EXPECT_EQ(call(command, std::string(R"({"sourceId":")") + id + R"(","value":"sk-s3cr3t"})"),
                "rejected: Invalid credential identifier.")
          << command << " " << id;
  }
  // The counters cover the whole vault, so equality with a fresh value means that the refusal
  // comes before any access, on reads, writes and deletes alike.
  EXPECT_EQ(os.credential_calls(), win32::sim::CredentialCalls{});
}

TEST_F(CredentialCommands, APoisonedCacheCountsAsEmpty) {
  seed_current("provider:acme", "sk-s3cr3t-1");
  poison(state->credential_cache);
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(call("get_provider_api_key", R"({"providerId":"acme"})"), "\"sk-s3cr3t-1\"");
  // Two gets make two reads: with the lock poisoned nothing is found in the cache and nothing is
  // kept there.
  EXPECT_EQ(reads_of("provider:acme"), 2u);
  // Dropping the cached entry is part of a set, yet the poisoned lock must not keep the value from
  // being stored.
  EXPECT_EQ(call("set_provider_api_key", R"({"providerId":"acme","value":"sk-s3cr3t-2"})"), "null");
  EXPECT_EQ(stored("provider:acme"), "sk-s3cr3t-2");
}

// ---- The stored sign-in session ----

TEST_F(CredentialCommands, GetAuthSessionAnswersTheAccountButNeverTheToken) {
  struct Case {
    std::optional<std::string> stored;
    std::string answer;
  };
  // The email decides whether there is an account: if it is blank, absent or not a string, the
  // whole answer is null. The sub is optional, so 7 merely turns into null. Text that is not JSON
  // is an error, while JSON of another shape counts as no session.
  const Case cases[] = {
      {std::nullopt, "null"},
      {kTomb, "null"},
      {R"({"email":"  a@b.invalid \n","refresh_token":"rt-s3cr3t"})", R"({"email":"a@b.invalid","sub":null})"},
      {R"({"email":"a@b.invalid","refresh_token":"rt-s3cr3t","sub":"user-1"})",
       R"({"email":"a@b.invalid","sub":"user-1"})"},
      {R"({"email":"a@b.invalid","sub":7})", R"({"email":"a@b.invalid","sub":null})"},
      {R"({"refresh_token":"rt-s3cr3t"})", "null"},
      {R"({"email":"","refresh_token":"rt-s3cr3t"})", "null"},
      {R"({"email":" \t "})", "null"},
      {R"({"email":5})", "null"},
      {R"(["a@b.invalid"])", "null"},
      {"rt-s3cr3t is not JSON", "rejected: Session unlesbar"},
  };
  for (const auto& c : cases) {
    // Each row gets a vault of its own within the same running app, so an answer cached from an
    // earlier row would fail the next one.
    win32::sim::SimWin vault;
    win32::ScopedApi use(vault);
    if (c.stored) {
      win32::CREDENTIALW credential;
      credential.TargetName = target("auth:session");
      credential.CredentialBlob = testing_support::utf16le(*c.stored);
      vault.seed_credential(credential);
    }
    EXPECT_EQ(call("get_auth_session"), c.answer) << c.stored.value_or("<none>");
  }
}

TEST_F(CredentialCommands, SetAuthSessionTellsEveryOtherWindowAndNotTheCaller) {
  running->listen("main", kAuthSessionChangedEvent);
  EXPECT_EQ(call("set_auth_session", R"({"value":"{\"email\":\"a@b.invalid\",\"refresh_token\":\"rt-s3cr3t\"}"})"),
            "null");
  // The payload list stays empty even though main listens and its own set succeeded.
  EXPECT_TRUE(session_events("main").empty()) << "alone, the caller is told nothing";

  open_window("chat-1");
  open_window("chat-2");
  EXPECT_EQ(call("set_auth_session", R"({"value":"{\"email\":\"c@d.invalid\"}"})", "chat-1"), "null");
  // One entry although two sets have run, since the first was main's own call.
  EXPECT_EQ(session_events("main"), std::vector<std::string>{"true"});
  EXPECT_EQ(session_events("chat-2"), std::vector<std::string>{"true"});
  EXPECT_TRUE(session_events("chat-1").empty());

  EXPECT_EQ(call("set_auth_session", R"({"value":""})", "chat-1"), "null");
  EXPECT_EQ(stored("auth:session"), kTomb);
  EXPECT_EQ(call("get_auth_session"), "null");
  // Only the exact empty value is a deletion. Spaces are stored as they are and then fail to
  // parse, but the event already tells the windows "false".
  EXPECT_EQ(call("set_auth_session", R"({"value":"   "})", "chat-1"), "null");
  EXPECT_EQ(stored("auth:session"), "   ");
  EXPECT_EQ(call("get_auth_session"), "rejected: Session unlesbar");
  EXPECT_EQ(call("delete_auth_session", "{}", "chat-2"), "null");
  EXPECT_EQ(session_events("main"), (std::vector<std::string>{"true", "false", "false", "false"}));
  // Three of those four changes were made by chat-1 itself, so only the delete from chat-2 reaches
  // it.
  EXPECT_EQ(session_events("chat-1"), std::vector<std::string>{"false"});
}

TEST_F(CredentialCommands, SetAndDeleteRaiseTheGenerationOnceEvenWhenTheWriteFails) {
  open_window("chat-1");
  auto before = generation();
  EXPECT_EQ(call("set_auth_session", R"({"value":"x"})", "overlay-1"), kGateRefusal);
  // The gate refuses before the handler runs, so a refused call leaves running session reads
  // undisturbed.
  EXPECT_EQ(generation(), before);

  // Two failures, one for the set and one for the delete: deleting stores a tombstone, so it goes
  // through CredWriteW as well. The third write succeeds.
  os.faults().fail(Op::CredWriteW, {.times = 2, .code = 1312, .target = target("auth:session")});
  const std::string refused = "rejected: Couldn't access platform secure storage: Windows ERROR_NO_SUCH_LOGON_SESSION";
  EXPECT_EQ(call("set_auth_session", R"({"value":"{\"refresh_token\":\"rt-s3cr3t\"}"})"), refused);
  EXPECT_EQ(generation(), before + 1);
  EXPECT_EQ(call("delete_auth_session"), refused);
  EXPECT_EQ(generation(), before + 2);
  EXPECT_TRUE(session_events("chat-1").empty()) << "a failed write is not announced";
  EXPECT_EQ(call("delete_auth_session"), "null");
  EXPECT_EQ(generation(), before + 3);
}

TEST_F(CredentialCommands, DeleteDropsAParkedSwitchFirstAndStopsOnAPoisonedSlot) {
  // Two stars: the first takes the guard out of the lock's result, the second reaches the optional
  // slot behind the guard.
  auto park = [&] {
    **state->pending_account_switch.lock() = core::PendingAccountSwitch{.refresh_token = "rt-s3cr3t"};
  };
  park();
  os.faults().fail(Op::CredWriteW, {.code = 5, .target = target("auth:session")});
  EXPECT_EQ(call("delete_auth_session"), "rejected: Platform secure storage failure: Windows error code 5");
  // The vault write failed and the slot is empty all the same, so the parked switch is dropped
  // before the write is tried.
  EXPECT_FALSE(state->pending_account_switch.lock().value()->has_value());

  open_window("chat-1");
  poison(state->pending_account_switch);
  auto before = generation();
  auto writes = os.credential_calls().writes;
  // A poisoned slot ends the delete at its first step: no raised generation, no vault write and no
  // event.
  EXPECT_EQ(call("delete_auth_session"), "rejected: poisoned lock: another task failed inside");
  EXPECT_EQ(generation(), before);
  EXPECT_EQ(os.credential_calls().writes, writes);
  EXPECT_TRUE(session_events("chat-1").empty());
}

TEST_F(CredentialCommands, ASessionStoredAfterTheGetStartedFailsTheGet) {
  open_window("chat-1");
  seed_current("auth:session", R"({"email":"a@b.invalid","refresh_token":"rt-s3cr3t-1"})");
  // Runs inside the get, after it has noted the generation. The nested set raises the generation,
  // so the get finds a different number at its end.
  set_auth_session_read_hook([&] {
    // Left in place, the hook would store the session again during the second get and make that
    // one fail too.
    set_auth_session_read_hook({});  // once
    EXPECT_EQ(call("set_auth_session", R"({"value":"{\"email\":\"c@d.invalid\"}"})", "chat-1"), "null");
  });
  EXPECT_EQ(call("get_auth_session"), "rejected: Account changed during token refresh");
  EXPECT_EQ(call("get_auth_session"), R"({"email":"c@d.invalid","sub":null})");
}

TEST(AuthSessionEvents, TheFirstFailedEmissionEndsTheRound) {
  std::vector<std::string> reached;
  auto emit = [&](const std::string& label) -> util::Result<void> {
    reached.push_back(label);
    if (label == "chat-2") return util::fail("window not found: chat-2");
    return {};
  };
  // chat-1 is the caller and is skipped, chat-2 fails, and chat-3 and main are not tried.
  auto outcome = emit_to_others({"chat-1", "chat-2", "chat-3", "main"}, "chat-1", emit);
  EXPECT_EQ(testing_support::error_of(outcome), "window not found: chat-2");
  EXPECT_EQ(reached, (std::vector<std::string>{"chat-2"}));
  reached.clear();
  EXPECT_TRUE(emit_to_others({"chat-1", "chat-3", "main"}, "chat-1", emit));
  EXPECT_EQ(reached, (std::vector<std::string>{"chat-3", "main"}));
}

}  // namespace
