/*
 * Drives the session commands through a running app and compares their answers as exact text. A
 * World assembles the app state, the session store, the lifecycle worker's channel and two chat
 * windows, and routes a call either to a small probe table or to the registered commands. The
 * frame tests look at argument reading, the window gate, JSON layout and a lock broken by a
 * failing body. The ownership tests replay claims, releases and window events, then compare the
 * resulting maps and the windows to be shown. State persists within one World, so the order of
 * calls in a test matters.
 */
#include <gtest/gtest.h>

#include <regex>

#include "core/session_ownership.hpp"
#include "core/window_actions.hpp"
#include "fw/fake_app.hpp"
#include "sessions/command_frame.hpp"
#include "sessions/commands.hpp"
#include "sessions/ownership.hpp"
#include "sessions/session_db.hpp"
#include "sessions/wire_types.hpp"
#include "system/temp_folder.hpp"
#include "util/panic.hpp"
#include "win32/sim/simwin.hpp"
#include "support/poison.hpp"

using namespace ruva;

namespace {

using sessions::SessionArgs;
using sessions::SessionCall;

// Flattens the reply variants into one string so that the tables below can compare with a single
// equality. A rejection gets the "rejected: " prefix, JSON text passes through unchanged, and the
// remaining case becomes "<raw>", which matches no expected answer.
std::string answer(const fw::InvokeReply& reply) {
  if (auto* text = std::get_if<fw::Rejection>(&reply)) return "rejected: " + text->text;
  if (auto* json = std::get_if<std::string>(&reply)) return *json;
  return "<raw>";
}

// Builds the JSON by plain concatenation without escaping, so ids and pages must contain no quotes
// or backslashes. A null page leaves the `order` key out and `seq` is then ignored.
// claim_args("S", "p1", 5) gives {"sessionId":"S","order":{"page":"p1","seq":5}}.
std::string claim_args(const std::string& session, const char* page = nullptr, std::uint64_t seq = 0) {
  std::string args = R"({"sessionId":")" + session + "\"";
  if (page) args += R"(,"order":{"page":")" + std::string(page) + R"(","seq":)" + std::to_string(seq) + "}";
  return args + "}";
}
// Same convention as claim_args: without a page the request is an empty object, so `seq` alone has
// no effect.
std::string release_args(const char* page = nullptr, std::uint64_t seq = 0) {
  if (!page) return "{}";
  return R"({"order":{"page":")" + std::string(page) + R"(","seq":)" + std::to_string(seq) + "}}";
}

// Compared byte for byte, so the key order and the explicit null owner are part of what the tests
// fix.
const std::string kClaimed = R"({"status":"claimed","owner":null})";
const std::string kMissing = R"({"status":"missing","owner":null})";
const std::string kStale = R"({"status":"stale","owner":null})";
std::string foreign(const std::string& owner) { return R"({"status":"foreign","owner":")" + owner + "\"}"; }

using testing_support::poison;

// Commands that only tests define, with the same frame: one answers its request as read, one
// fails holding the database lock.
std::shared_ptr<core::CommandTable> probe_commands() {
  // Both probes borrow names of real commands, because the argument errors quote the command name
  // and the tests expect the real one there.
  auto table = core::CommandTable::from_contract();
  sessions::define_session_command<sessions::PersistTurnDto>(
      *table, "persist_session_turn",
      {[](const SessionArgs& args) { return args.object(0, sessions::read_persist_turn); },
       [](SessionCall&, sessions::PersistTurnDto& request) -> util::Result<util::Json> {
         // Echoing the parsed request makes the reader visible from outside: whatever was dropped,
         // defaulted or reordered shows in the answer.
         return sessions::to_json(request);
       }});
  sessions::define_session_command<int>(
      *table, "load_session", {[](const SessionArgs&) -> util::Result<int> { return 0; },
                               [](SessionCall& call, int&) -> util::Result<util::Json> {
                                 // `db` must stay a live local until the panic. Its guard is then
                                 // released while the stack unwinds, and that is what marks the
                                 // mutex as poisoned; a temporary would let go of the lock too
                                 // early.
                                 auto db = RUVA_TRY(sessions::lock_session_db(*call.store));
                                 util::panic("a body failed holding the database");
                               }});
  return table;
}

// One running program with what the session commands need, each piece optional.
struct World {
  // Everything is present by default, so World({}) is the complete program and a test names just
  // the piece it takes away, as in {.store = false}.
  struct Options {
    bool store = true;
    bool state = true;
    bool worker = true;
  };

  // Exists even when `state` is switched off; it is then merely not registered with the app. When
  // registered, the app and this member share one object, which is how owners(), orders() and the
  // poisoning steps reach the maps the commands use.
  std::shared_ptr<core::AppState> state = std::make_shared<core::AppState>();
  std::shared_ptr<core::CommandTable> commands = [] {
    auto table = core::CommandTable::from_contract();
    sessions::register_session_commands(*table);
    return table;
  }();
  std::shared_ptr<core::CommandTable> probes = probe_commands();
  std::optional<util::Receiver<core::WindowAction>> worker;  // the lifecycle worker's receiving end
  // Declared after `commands` and `probes` because the builder lambda reads them through `this`.
  // The handler itself captures copies of the shared pointers and so does not depend on the
  // World's members.
  testing_support::RunningApp running{[this](fw::Builder& builder) {
    builder.invoke_handler([commands = commands, probes = probes](fw::App& app, fw::Invocation& call) {
      // The probe table wins where it has a body, which means persist_session_turn and
      // load_session never reach their registered bodies in these tests, while claim_session and
      // release_window_session do.
      return (probes->has_body(call.command) ? probes : commands)->handle(app, call);
    });
  }};

  explicit World(Options options) {
    auto& app = running.app();
    if (options.state) app.manage(state);
    // The store has to be opened before the sessions are added, since add_session looks it up in
    // the app's managed state. S and T are the sessions that exist; names such as "X" or "none" in
    // the tests stand for missing ones.
    if (options.store) {
      auto opened = sessions::open_session_db(app);
      EXPECT_TRUE(opened) << opened.error();
      add_session("S");
      add_session("T");
    }
    // The app owns the sending end and the World the receiving one. No thread reads the channel,
    // so requests wait there until shown() collects them, and resetting `worker` plays the part of
    // a worker that has ended.
    if (options.worker) {
      auto [tx, rx] = util::channel<core::WindowAction>();
      app.manage(std::make_shared<core::WindowActionSender>(core::WindowActionSender{tx, {}}));
      worker = std::move(rx);
    }
    // Only these two windows are opened. Calls labelled "main", "chat-7" or "overlay-1" come from
    // labels that have no window here.
    for (const char* label : {"chat-1", "chat-2"}) open_window(label);
  }

  fw::App& app() { return running.app(); }
  std::string call(const std::string& label, const std::string& command, const std::string& args) {
    return answer(running.call(label, command, args));
  }
  // Returns void because ASSERT_TRUE needs that. A failed assertion leaves just this function, and
  // the caller carries on with the failure recorded.
  void open_window(const std::string& label) {
    fw::WindowConfig config;
    config.label = label;
    config.url = "index.html";
    ASSERT_TRUE(app().create_window(config));
  }
  // Takes the database lock for the length of the function, so it must not be called while the
  // same thread already holds it. OR IGNORE leaves an existing row with this id as it is.
  void add_session(const std::string& id) {
    auto db = sessions::lock_session_db(*app().state<sessions::SessionStore>()).value();
    auto done = db->execute(
        "INSERT OR IGNORE INTO sessions(id, title, started_at, updated_at, last_activity_at, slot, model) "
        "VALUES (?1, 't', 'a', 'b', 1, 'fast', 'm')",
        id);
    ASSERT_TRUE(done) << done.error();
  }
  // The windows the lifecycle worker was asked to show.
  std::vector<std::string> shown() {
    // Drains the channel without waiting: a second call returns only what arrived in between, and
    // repeated requests for one window stay in the list. `worker` is dereferenced unchecked, so
    // the World must have been built with the worker option and not have had it reset.
    std::vector<std::string> labels;
    while (auto action = worker->try_recv()) {
      EXPECT_TRUE(std::holds_alternative<core::window_action::Show>(*action)) << core::window_action_name(*action);
      labels.push_back(core::window_action_label(*action));
    }
    return labels;
  }
  // "session=owner;..." once both maps agree; "<broken>" when a lock is broken.
  std::string owners() {
    // Both guards are held together, so the comparison sees one consistent moment.
    auto owners = state->session_owners.lock();
    auto sessions = state->window_sessions.lock();
    if (!owners || !sessions) return "<broken>";
    std::string out;
    for (const auto& [session, owner] : **owners) {
      auto held = (*sessions)->find(owner);
      // Each owner must point back at the session. If S belongs to chat-1 but window_sessions has
      // chat-1 holding T, the text is "S=chat-1(one-sided);", which no expected value contains.
      out += session + "=" + owner + (held != (*sessions)->end() && held->second == session ? "" : "(one-sided)") + ";";
    }
    // Catches the opposite gap, a window entry whose session has no owner, which the loop over the
    // owners cannot see.
    if ((*sessions)->size() != (*owners)->size()) out += "(window_sessions differs)";
    return out;
  }
  // "label=page#seq;..." of window_claim_orders.
  std::string orders() {
    auto orders = state->window_claim_orders.lock();
    if (!orders) return "<broken>";
    std::string out;
    for (const auto& [label, order] : **orders) out += label + "=" + order.page + "#" + std::to_string(order.seq) + ";";
    return out;
  }
};

// The simulated API is declared before the scope that installs it, because the scope takes a
// reference to it. SetUp points the roaming folder into the temporary one before a test body
// creates its World, so opening the store cannot touch the real user profile through that folder.
class SessionCommands : public testing::Test {
 protected:
  win32::sim::SimWin os;
  win32::ScopedApi use_os{os};
  testing_support::TempFolder folder;
  void SetUp() override { os.set_known_folder(win32::KnownFolder::RoamingAppData, (folder / "roaming").string()); }
};

// ---- the frame ----------------------------------------------------------------------------------

TEST_F(SessionCommands, ArgumentsAreReadBeforeTheGateAndOrdersStrictly) {
  // The session "none" does not exist, so "missing" here means that the arguments were read and
  // the gate let the caller through, without any ownership being changed. The overlay rows show
  // the sequence: with valid arguments it meets the gate, with a bad `order` the argument error
  // comes first.
  World world({});
  const std::string order_error = "rejected: invalid args `order` for command `claim_session`: ";
  // The large numbers sit on either side of the u64 limit. 18446744073709551615 is the maximum and
  // is accepted, even with the unknown key `x`. One more no longer fits an integer, is parsed as a
  // floating point number, and the error therefore speaks of 1.8446744073709552e+19.
  struct Case {
    const char* label;
    const char* command;
    std::string args;
    std::string answer;
  } cases[] = {
      {"main", "claim_session", claim_args("none"), kMissing},
      {"chat-7", "claim_session", claim_args("none"), kMissing},
      {"overlay-1", "claim_session", claim_args("none"),
       "rejected: Fenster-Gate: overlay-1 darf diesen Command nicht aufrufen (AppOnly)"},
      {"overlay-1", "claim_session", R"({"sessionId":"none","order":{"page":"p","seq":-1}})",
       order_error + "field `seq`: invalid value: integer `-1`, expected u64"},
      {"main", "claim_session", R"({"sessionId":"none","order":{"page":"p","seq":1.5}})",
       order_error + "field `seq`: invalid type: floating point `1.5`, expected u64"},
      {"main", "claim_session", R"({"sessionId":"none","order":{"page":"p","seq":"3"}})",
       order_error + "field `seq`: invalid type: string \"3\", expected u64"},
      {"main", "claim_session", R"({"sessionId":"none","order":{"page":"p","seq":18446744073709551616}})",
       order_error + "field `seq`: invalid type: floating point `1.8446744073709552e+19`, expected u64"},
      {"main", "claim_session", R"({"sessionId":"none","order":{"seq":1}})", order_error + "missing field `page`"},
      {"main", "claim_session", R"({"sessionId":"none","order":"p"})",
       order_error + "invalid type: string \"p\", expected a map"},
      {"main", "claim_session", R"({"sessionId":"none","order":{"page":"p","seq":18446744073709551615,"x":1}})",
       kMissing},
      {"main", "claim_session", R"({"sessionId":"none","order":null})", kMissing},
      {"main", "claim_session", R"({"order":null})",
       "rejected: invalid args `sessionId` for command `claim_session`: command claim_session missing required key "
       "sessionId"},
      {"main", "release_window_session", R"({"order":{"page":7,"seq":1}})",
       "rejected: invalid args `order` for command `release_window_session`: field `page`: invalid type: integer "
       "`7`, expected a string"},
      {"overlay-1", "release_window_session", "{}",
       "rejected: Fenster-Gate: overlay-1 darf diesen Command nicht aufrufen (AppOnly)"},
      {"chat-1", "release_window_session", "{}", "null"},
      {"chat-1", "release_window_session", R"({"order":null})", "null"},
      {"overlay-1", "start_background_maintenance", R"({"retentionDays":-1,"openSessionIds":[]})",
       "rejected: invalid args `retentionDays` for command `start_background_maintenance`: invalid value: integer "
       "`-1`, expected u64"},
  };
  // The cases share one World, so an accepted order outlives its row. After "main" has claimed
  // with the largest `seq` on page "p", a later row with a smaller one for the same page would be
  // stale; the row that follows sends a null order and is unaffected.
  for (const auto& c : cases) EXPECT_EQ(world.call(c.label, c.command, c.args), c.answer) << c.label << " " << c.args;
}

// A request with its keys out of the listed order, and room for one change.
const std::string kAttachments = R"(,"attachments":[{"size":3,"mime":"image/png","name":"a.png","sha256":"ab"}])";
// `message_extra` and `attachments` are spliced in behind existing members, so a non-empty value
// must start with a comma. An empty `attachments` removes the key entirely, which differs from
// passing null. `selected` is inserted as raw JSON, so "1.5" becomes a number.
std::string commands_turn(const std::string& message_extra = "", const std::string& selected = "0",
                 const std::string& attachments = kAttachments) {
  return R"({"request":{"branches":[{"alternatives":[{"tailIds":["m2"],"messageId":"m1","variantIndex":0}],)"
         R"("selectedIndex":)" + selected + R"(,"branchId":"b1"}],"visiblePath":["m1"],)"
         R"("newMessages":[{"createdAt":"c","activityJson":"[]","sourcesJson":"[]","contextJson":"[]",)"
         R"("content":"hi","role":"user","id":"m1")" + message_extra + attachments + R"(}],)"
         R"("model":"m","slot":"fast","updatedAt":"u","startedAt":"s","titleKind":"provisional","title":"t",)"
         R"("sessionId":"S","unknown":true}})";
}

TEST_F(SessionCommands, RequestsAreReadByKeyAndWrittenBackInTheListedOrder) {
  World world({});
  // Optional message fields the request leaves out come back as explicit nulls, and the `unknown`
  // key that every request carries is gone.
  const std::string expected =
      R"({"sessionId":"S","title":"t","titleKind":"provisional","startedAt":"s","updatedAt":"u","slot":"fast",)"
      R"("model":"m","newMessages":[{"id":"m1","role":"user","content":"hi","contextJson":"[]","errorJson":null,)"
      R"("modelSlot":null,"providerName":null,"model":null,"sourcesJson":"[]","searchNote":null,"activityJson":"[]",)"
      R"("reasoning":null,"branchId":null,"action":null,"actionOutput":null,"displayContent":null,"createdAt":"c",)"
      R"("attachments":[{"sha256":"ab","name":"a.png","mime":"image/png","size":3}]}],"visiblePath":["m1"],)"
      R"("branches":[{"branchId":"b1","selectedIndex":0,"alternatives":[{"variantIndex":0,"messageId":"m1",)"
      R"("tailIds":["m2"]}]}]})";
  const std::string error = "rejected: invalid args `request` for command `persist_session_turn`: ";
  // Leaving out `errorJson` and sending null are equivalent, whereas `attachments` must be present
  // and be an array. Errors name the full path including the index, such as
  // newMessages[0].errorJson.
  struct Case {
    const char* name;
    std::string args;
    std::string answer;
  } cases[] = {
      {"plain", commands_turn(), expected},
      {"errorJson null", commands_turn(R"(,"errorJson":null)"), expected},
      {"extra keys", commands_turn(R"(,"extra":{"deep":[1]})"), expected},
      {"errorJson set", commands_turn(R"(,"errorJson":"{}")"),
       std::regex_replace(expected, std::regex(R"("errorJson":null)"), R"("errorJson":"{}")")},
      {"errorJson a number", commands_turn(R"(,"errorJson":5)"),
       error + "field `newMessages[0].errorJson`: invalid type: integer `5`, expected a string"},
      {"no attachments", commands_turn("", "0", ""), error + "missing field `newMessages[0].attachments`"},
      {"attachments null", commands_turn("", "0", R"(,"attachments":null)"),
       error + "field `newMessages[0].attachments`: invalid type: null, expected a sequence"},
      {"fractional selectedIndex", commands_turn("", "1.5"),
       error + "field `branches[0].selectedIndex`: invalid type: floating point `1.5`, expected an integer"},
  };
  for (const auto& c : cases) EXPECT_EQ(world.call("chat-1", "persist_session_turn", c.args), c.answer) << c.name;
}

TEST(SessionResults, KeysInTheListedOrderAbsentAsNull) {
  sessions::SessionListItem item{"s1", "T", "u", 4, "fast", "manual", true, 1.5};
  auto nan_item = item;
  // JSON has no NaN, so the rank is expected as null.
  nan_item.rank = std::numeric_limits<double>::quiet_NaN();
  // Stops right after the `rank` key so that each case appends its own value. The summary of a
  // loaded session ends in null although `item` carries 1.5: a rank is written for list items, not
  // for a loaded session.
  const std::string item_text =
      R"({"id":"s1","title":"T","updatedAt":"u","messageCount":4,"slot":"fast","titleKind":"manual",)"
      R"("titleAttempted":true,"rank":)";
  struct Case {
    util::Json json;
    std::string text;
  } cases[] = {
      {sessions::to_json(item), item_text + "1.5}"},
      {sessions::to_json(nan_item), item_text + "null}"},
      {sessions::to_json(sessions::SessionListPage{{item}, std::nullopt}),
       R"({"sessions":[)" + item_text + R"(1.5}],"nextOffset":null})"},
      {sessions::to_json(sessions::SessionListPage{{}, 50}), R"({"sessions":[],"nextOffset":50})"},
      {sessions::to_json(sessions::LoadedSession{item, "s", {}, {"m1"}, {}}),
       R"({"summary":)" + item_text + R"(null},"startedAt":"s","messages":[],"visiblePath":["m1"],"branches":[]})"},
      {sessions::to_json(sessions::AttachmentData{"ab", "image/png", "AAE="}),
       R"({"sha256":"ab","mime":"image/png","base64":"AAE="})"},
  };
  for (const auto& c : cases) EXPECT_EQ(util::to_json_text(c.json), c.text);
}

TEST_F(SessionCommands, WithoutASessionStoreTheCommandsAnswerTheStateErrorFirst) {
  World world({.store = false});
  const std::string state_error = "rejected: The managed state `SessionStore` is not registered.";
  // S was never added, since there is no store to hold it, and the answer is the state error
  // rather than "missing".
  EXPECT_EQ(world.call("main", "claim_session", claim_args("S")), state_error);
  // The state is looked up before the arguments and the gate.
  EXPECT_EQ(world.call("overlay-1", "claim_session", R"({"order":1})"), state_error);
  // The synchronous release takes no store.
  EXPECT_EQ(world.call("chat-1", "release_window_session", "{}"), "null");
}

TEST_F(SessionCommands, ABodyFailingUnderTheLockBreaksItForTheRestOfTheRun) {
  World world({});
  // The panic is intended, so a silent hook replaces the reporting one for this single call. It is
  // put back before the checks, so later failures are reported as usual.
  auto previous = util::set_panic_hook([](const util::PanicInfo&) {});
  auto failed = world.call("chat-1", "load_session", R"({"id":"S"})");
  util::set_panic_hook(previous);
  // The task number depends on the run, hence a pattern instead of a fixed text.
  EXPECT_TRUE(std::regex_match(failed, std::regex(R"(rejected: task \d+ panicked)"))) << failed;
  EXPECT_EQ(world.call("chat-1", "claim_session", claim_args("S")), "rejected: Session database mutex poisoned.");
  EXPECT_EQ(world.call("chat-1", "release_window_session", "{}"), "null");  // it never touches the database
}

// ---- ownership ----------------------------------------------------------------------------------

TEST_F(SessionCommands, OwnershipFollowsClaimsOrdersReleasesAndWindows) {
  // Claim and Release go through the commands, Hide and Destroy through the app's windows. Forget
  // calls the core function directly, and the Break operations poison one mutex of the shared
  // state.
  enum class Op { Claim, Release, Hide, Destroy, Forget, BreakOwners, BreakOrders };
  struct Step {
    Op op;
    const char* label;
    std::string args = {};
    std::string answer = {};
  };
  // `owners`, `orders` and `shown` describe the state after the last step. Together the scenarios
  // fix the rule for orders: within one page a lower `seq` is stale and an equal one is accepted,
  // so 5, 4, 5 gives claimed, stale, claimed. A different page replaces the stored order whatever
  // its number, as p1#9 followed by p2#1 shows.
  struct Scenario {
    const char* name;
    std::vector<Step> steps;
    std::string owners;
    std::string orders;
    std::vector<std::string> shown;
  } scenarios[] = {
      {"another window's session is foreign and its owner comes to the front",
       {{Op::Claim, "chat-1", claim_args("S"), kClaimed}, {Op::Claim, "chat-2", claim_args("S"), foreign("chat-1")},
        {Op::Claim, "chat-1", claim_args("S"), kClaimed}},
       "S=chat-1;",
       "",
       {"chat-1"}},
      {"claiming another session frees the first",
       {{Op::Claim, "chat-1", claim_args("S"), kClaimed}, {Op::Claim, "chat-1", claim_args("T"), kClaimed},
        {Op::Claim, "chat-2", claim_args("S"), kClaimed}},
       "S=chat-2;T=chat-1;",
       "",
       {}},
      {"a destroyed owner loses its session",
       {{Op::Claim, "chat-1", claim_args("S"), kClaimed}, {Op::Destroy, "chat-1"},
        {Op::Claim, "chat-2", claim_args("S"), kClaimed}},
       "S=chat-2;",
       "",
       {}},
      {"a hidden owner keeps it",
       {{Op::Claim, "chat-1", claim_args("S"), kClaimed}, {Op::Hide, "chat-1"},
        {Op::Claim, "chat-2", claim_args("S"), foreign("chat-1")}},
       "S=chat-1;",
       "",
       {"chat-1"}},
      {"seq 5, then 4 is stale and changes nothing, then 5 again",
       {{Op::Claim, "chat-1", claim_args("S", "p1", 5), kClaimed},
        {Op::Claim, "chat-1", claim_args("T", "p1", 4), kStale},
        {Op::Claim, "chat-1", claim_args("T", "p1", 5), kClaimed}},
       "T=chat-1;",
       "chat-1=p1#5;",
       {}},
      {"a reloaded page starts its count afresh",
       {{Op::Claim, "chat-1", claim_args("S", "p1", 9), kClaimed},
        {Op::Claim, "chat-1", claim_args("T", "p2", 1), kClaimed}},
       "T=chat-1;",
       "chat-1=p2#1;",
       {}},
      {"an older release keeps the session, a newer one frees it",
       {{Op::Claim, "chat-1", claim_args("S", "p1", 4), kClaimed},
        {Op::Release, "chat-1", release_args("p1", 3), "null"},
        {Op::Claim, "chat-2", claim_args("S"), foreign("chat-1")},
        {Op::Release, "chat-1", release_args("p1", 5), "null"},
        {Op::Claim, "chat-2", claim_args("S"), kClaimed}},
       "S=chat-2;",
       "chat-1=p1#5;",
       {"chat-1"}},
      {"a missing session stores the accepted order",
       {{Op::Claim, "chat-1", claim_args("X", "p1", 7), kMissing},
        {Op::Claim, "chat-1", claim_args("S", "p1", 6), kStale}},
       "",
       "chat-1=p1#7;",
       {}},
      {"a claim without an order is never stale",
       {{Op::Claim, "chat-1", claim_args("S", "p1", 9), kClaimed}, {Op::Claim, "chat-1", claim_args("T"), kClaimed}},
       "T=chat-1;",
       "chat-1=p1#9;",
       {}},
      {"the lifecycle worker's release of a window it forgets",
       {{Op::Claim, "chat-1", claim_args("S", "p1", 3), kClaimed}, {Op::Forget, "chat-1"},
        {Op::Claim, "chat-2", claim_args("S"), kClaimed}},
       "S=chat-2;",
       "",
       {}},
      {"closed windows are pruned by the next claim, the caller's order kept",
       {{Op::Claim, "chat-1", claim_args("S", "p1", 1), kClaimed}, {Op::Destroy, "chat-1"},
        {Op::Claim, "main", claim_args("T", "p9", 2), kClaimed}},
       "T=main;",
       "main=p9#2;",
       {}},
      {"a broken ownership lock answers foreign with the caller as owner",
       {{Op::BreakOwners, ""}, {Op::Claim, "chat-2", claim_args("S"), foreign("chat-2")}},
       "<broken>",
       "",
       {"chat-2"}},
      {"a broken order lock makes an ordered claim stale",
       {{Op::BreakOrders, ""}, {Op::Claim, "chat-1", claim_args("S", "p1", 1), kStale},
        {Op::Claim, "chat-1", claim_args("S"), foreign("chat-1")}},
       "",
       "<broken>",
       {"chat-1"}},
  };
  for (const auto& scenario : scenarios) {
    SCOPED_TRACE(scenario.name);
    // A fresh World for each scenario, because owners, orders and poisoned locks would otherwise
    // carry over.
    World world({});
    for (const auto& step : scenario.steps) {
      switch (step.op) {
        case Op::Claim: EXPECT_EQ(world.call(step.label, "claim_session", step.args), step.answer); break;
        case Op::Release:
          // An outdated release also answers "null", so the answer cannot tell whether it took
          // effect. With p1#4 stored, release 3 changes nothing and release 5 frees the session;
          // only the claims by chat-2 after each one reveal the difference.
          EXPECT_EQ(world.call(step.label, "release_window_session", step.args), step.answer);
          break;
        case Op::Hide: ASSERT_TRUE(world.app().hide_window(step.label)); break;
        case Op::Destroy: ASSERT_TRUE(world.app().destroy_window(step.label)); break;
        // Passes no order, so it cannot be outdated. The window stays open, so the empty orders
        // expected at the end come from this call and not from the pruning of closed windows.
        case Op::Forget: core::release_window_sessions(world.app(), step.label, std::nullopt); break;
        case Op::BreakOwners: poison(world.state->session_owners); break;
        // Affects claims without an order too: the second claim in that scenario answers foreign
        // with its own caller as owner, and no ownership is recorded.
        case Op::BreakOrders: poison(world.state->window_claim_orders); break;
      }
    }
    EXPECT_EQ(world.owners(), scenario.owners);
    EXPECT_EQ(world.orders(), scenario.orders);
    // Compared last because reading it empties the channel. A foreign answer is what puts an entry
    // here, so scenarios without one expect an empty list.
    EXPECT_EQ(world.shown(), scenario.shown);
  }
}

TEST(ClaimSessionForWindow, TheCallerKeepsItsOrderThoughNoLiveChatWindow) {
  core::AppState state;
  (**state.window_claim_orders.lock())["main"] = core::ClaimOrder{"p9", 5};
  (**state.window_claim_orders.lock())["chat-3"] = core::ClaimOrder{"p1", 1};  // closed
  // The empty fourth argument means that no chat window is live. Sequence 4 is stale only if the
  // stored 5 for "main" survives the pruning; were the caller's entry dropped first, the claim
  // would be accepted.
  auto outcome = sessions::claim_session_for_window(state, "main", "S", {}, core::ClaimOrder{"p9", 4});
  EXPECT_EQ(outcome.kind, sessions::ClaimOutcome::Kind::Stale);
  // Locked only after the claim, which needs this mutex itself. The size of 1 shows that the entry
  // for chat-3 was pruned even though the claim was refused.
  auto orders = state.window_claim_orders.lock();
  EXPECT_EQ((*orders)->size(), 1u);
  EXPECT_EQ((*orders)->at("main").seq, 5u);
}

TEST_F(SessionCommands, AForeignClaimFailsWhenTheLifecycleWorkerCannotBeReached) {
  struct Case {
    const char* name;
    bool worker;
    bool worker_ended;
    std::string answer;
  } cases[] = {
      {"no worker", false, false, "rejected: Window lifecycle worker is not initialized."},
      {"worker ended", true, true, "rejected: Window lifecycle worker is no longer available."},
  };
  for (const auto& c : cases) {
    World world({.worker = c.worker});
    // Dropping the receiver leaves the sender registered, which separates "no longer available"
    // from "not initialized".
    if (c.worker_ended) world.worker.reset();
    // A free session is claimed without the worker; it is needed just to bring a foreign owner to
    // the front.
    ASSERT_EQ(world.call("chat-1", "claim_session", claim_args("S")), kClaimed) << c.name;
    EXPECT_EQ(world.call("chat-2", "claim_session", claim_args("S")), c.answer) << c.name;
    // The failed request must leave the first window's ownership untouched.
    EXPECT_EQ(world.owners(), "S=chat-1;") << c.name;
  }
}

TEST_F(SessionCommands, WithoutAppStateOrdersAndClaimsAreUnavailable) {
  World world({.state = false});
  const std::string unavailable = "rejected: Session ownership state is unavailable.";
  // The three claims show the order of the steps. An ordered claim needs the state at once, before
  // the lookup that would find X missing. Without an order, the lookup comes first and answers for
  // X, while the existing S gets as far as the ownership maps and fails there.
  EXPECT_EQ(world.call("chat-1", "claim_session", claim_args("X", "p1", 1)), unavailable);
  EXPECT_EQ(world.call("chat-1", "claim_session", claim_args("X")), kMissing);  // no claim is reached
  EXPECT_EQ(world.call("chat-1", "claim_session", claim_args("S")), unavailable);
  // A release has no failure to report: without the state it still answers null, even when it
  // carries an order.
  EXPECT_EQ(world.call("chat-1", "release_window_session", release_args("p1", 1)), "null");
}

}  // namespace
