/*
 * Checks how turns and views sent by chat windows reach the session database, and what is refused.
 * Most tests send commands under a window's label and compare the answer, then read the rows, the
 * map of session owners and the "sessions-changed" events. Later tests set such writes against
 * deletions, a locked or full database and the growth of the write-ahead log. Expected rows are
 * written as text: columns are joined in SQL and rows are separated by semicolons. Owners and
 * events build up over a test, so a refused write is shown by their staying as they were.
 */
#include "sessions/persist.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <map>
#include <tuple>

#include "core/text_action.hpp"
#include "core/window_actions.hpp"
#include "session_fixture.hpp"
#include "sessions/changes.hpp"
#include "sessions/later_writes.hpp"
#include "util/clock.hpp"
#include "util/file.hpp"

using namespace ruva;
using testing_support::message;
using testing_support::ref;
using testing_support::turn;
using testing_support::turn_args;
using util::Json;

namespace {

// The form the store takes for an attachment hash: 64 lowercase hex digits. No file with this
// content is needed to link it.
const std::string kHash(64, 'a');

class PersistTurn : public testing_support::SessionWorld {
 protected:
  // One session as comma-separated text; the expected strings follow this column order. In SQL a
  // NULL in one column would make the whole text NULL.
  std::string session_row(const std::string& id) {
    return rows(
        "SELECT title||','||title_kind||','||title_attempted||','||started_at||','||updated_at||','||slot||','||"
        "model||','||message_count||','||current_path_json FROM sessions WHERE id='" +
        id + "'");
  }
  std::string messages(const std::string& id) {
    return rows("SELECT id||'@'||sequence||':'||content FROM messages WHERE session_id='" + id + "' ORDER BY sequence");
  }
  // Each pair ends in a semicolon, so one owner reads "S=chat-1;" and none reads as the empty
  // string. The lock is held until the text is built.
  std::string owners() {
    auto owners = state->session_owners.lock();
    std::string out;
    for (const auto& [session, owner] : **owners) out += session + "=" + owner + ";";
    return out;
  }
  // A running total for one window. The tests that use it first listen for the event under that
  // label.
  std::size_t changed_events(const std::string& label) {
    std::size_t count = 0;
    for (const auto& event : running->events_of(label)) count += event.event == "sessions-changed";
    return count;
  }
};

// A provisional title gives way to the next one, while a manual or model title stays although the
// second turn sends another. Start time s1 survives the s2 that is sent; update time, slot, model
// and path are taken from the newer turn.
TEST_F(PersistTurn, LaterTurnsUpdateTheRowButKeepStartAndChosenTitles) {
  struct Case {
    const char* first_kind;
    const char* expected_after_second;
  } cases[] = {
      {"provisional", "t2,provisional,0,s1,u2,slow,m2,3,[\"x\"]"},
      {"manual", "t1,manual,0,s1,u2,slow,m2,3,[\"x\"]"},
      {"model", "t1,model,0,s1,u2,slow,m2,3,[\"x\"]"},
  };
  for (const auto& c : cases) {
    // Session and message ids carry the kind, so no case meets the rows of another.
    std::string id = std::string("s-") + c.first_kind;
    auto first = turn(id, Json::array({message(id + "1"), message(id + "2")}));
    first["titleKind"] = c.first_kind;
    ASSERT_EQ(call("chat-1", "persist_session_turn", turn_args(first)), "null");
    EXPECT_EQ(session_row(id), std::string("t1,") + c.first_kind + ",0,s1,u1,fast,m1,2,[\"a\",\"b\"]");

    auto second = turn(id, Json::array({message(id + "3")}));
    second.update(Json{{"title", "t2"},
                       {"titleKind", "provisional"},
                       {"startedAt", "s2"},
                       {"updatedAt", "u2"},
                       {"slot", "slow"},
                       {"model", "m2"},
                       {"visiblePath", Json::array({"x"})}});
    ASSERT_EQ(call("chat-1", "persist_session_turn", turn_args(second)), "null");
    EXPECT_EQ(session_row(id), c.expected_after_second) << c.first_kind;
    // Numbering goes on where the first turn stopped: 0 and 1, then 2.
    EXPECT_EQ(messages(id),
              id + "1@0:text of " + id + "1;" + id + "2@1:text of " + id + "2;" + id + "3@2:text of " + id + "3");
  }
}

TEST_F(PersistTurn, ResentMessageKeepsRowAndSequenceAndLeavesAGap) {
  ASSERT_EQ(call("chat-1", "persist_session_turn", turn_args(turn("S", Json::array({message("m0"), message("m1")})))),
            "null");
  // The resent message differs in text and gains an attachment. The stored text stays as it was,
  // but the new link is added.
  auto again = message("m1", Json::array({ref(kHash, "x.png")}));
  again["content"] = "changed";
  ASSERT_EQ(call("chat-1", "persist_session_turn", turn_args(turn("S", Json::array({again, message("m2")})))), "null");
  // The second turn numbers its messages from 2: m1 would take 2 but keeps its old row with 1, and
  // m2 gets 3, so 2 is never used.
  EXPECT_EQ(messages("S"), "m0@0:text of m0;m1@1:text of m1;m2@3:text of m2");
  EXPECT_EQ(rows("SELECT message_id||'#'||position FROM message_attachments"), "m1#0");

  // An empty turn still recounts and replaces the branch state.
  exec("UPDATE sessions SET message_count=99");
  auto empty = turn("S");
  empty["branches"] = Json::array({Json{{"branchId", "b"}, {"selectedIndex", 1}, {"alternatives", Json::array()}}});
  ASSERT_EQ(call("chat-1", "persist_session_turn", turn_args(empty)), "null");
  EXPECT_EQ(rows("SELECT message_count||'' FROM sessions WHERE id='S'"), "3");
  EXPECT_EQ(rows("SELECT branch_id||selected_index FROM branches"), "b1");
}

TEST_F(PersistTurn, AttachmentLinksAndHashChecks) {
  std::string other(64, 'b');
  // The same hash under two names gives two links but a single attachment row, so three links end
  // in two rows.
  auto both = message("m0", Json::array({ref(kHash, "one"), ref(kHash, "two"), ref(other, "three")}));
  ASSERT_EQ(call("chat-1", "persist_session_turn", turn_args(turn("S", Json::array({both})))), "null");
  EXPECT_EQ(rows("SELECT name||'#'||position||'='||substr(sha256,1,1) FROM message_attachments ORDER BY position"),
            "one#0=a;two#1=a;three#2=b");
  // One "1" for each attachment row: the stored path is the hash itself.
  EXPECT_EQ(rows("SELECT (relative_path=sha256)||'' FROM attachments"), "1;1");
  EXPECT_EQ(rows("SELECT count(*)||'' FROM attachments"), "2");

  // One digit short, the right length with a capital letter, and the right length with a letter
  // that is no hex digit.
  for (const std::string& bad : {std::string(63, 'a'), "A" + std::string(63, 'a'), std::string(64, 'g')}) {
    // The bad hash sits in the second message, so the check below also shows that neither the
    // session nor the good message before it is left behind.
    auto request = turn("T", Json::array({message("n0"), message("n1", Json::array({ref(bad, "x")}))}));
    EXPECT_EQ(call("chat-1", "persist_session_turn", turn_args(request)),
              "rejected: Invalid attachment sha256 in message n1.");
    EXPECT_EQ(rows("SELECT id FROM sessions WHERE id='T' UNION ALL SELECT id FROM messages WHERE id LIKE 'n%'"), "");
  }
}

// An id is refused if nothing but white space is in it, the ideographic space U+3000 included, or
// if it holds a NUL. Surrounding blanks are allowed and are not trimmed away when it is stored.
TEST_F(PersistTurn, SessionIdsAreJudgedButStoredAsSent) {
  struct Case {
    std::string id;
    std::string answer;
  } cases[] = {
      {" abc ", "null"},
      {"   ", "rejected: Invalid session id."},
      {"\u3000\t", "rejected: Invalid session id."},
      {"", "rejected: Invalid session id."},
      {std::string("a\0b", 3), "rejected: Invalid session id."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call("chat-1", "persist_session_turn", turn_args(turn(c.id))), c.answer) << c.id;
    // The view is sent after the turn: for the accepted id the session then exists and the answer
    // is true, and for the others the view is refused with the same words.
    EXPECT_EQ(
        call("chat-1", "persist_session_view",
             Json{{"request", {{"sessionId", c.id}, {"visiblePath", Json::array()}, {"branches", Json::array()}}}}),
        c.answer == "null" ? "true" : c.answer);
  }
  EXPECT_EQ(rows("SELECT '['||id||']' FROM sessions"), "[ abc ]");
}

TEST_F(PersistTurn, PayloadLimitCountsTheTypedRequest) {
  running->listen("chat-1", "sessions-changed");
  // Builds a request of an exact size: it is measured with an empty title, and each x then adds
  // one byte. The unknown key comes after the measuring, so the text sent is over the limit even
  // when the typed request is not.
  auto sized = [](std::size_t bytes) {
    auto request = turn("S");
    request["title"] = "";
    auto base = util::to_json_text(request).size();
    request["title"] = std::string(bytes - base, 'x');
    // Keys the request does not know are not part of its size.
    request["ignored"] = std::string(1000, 'y');
    return request;
  };
  // One byte too many: no row, no owner and no event may come of it.
  EXPECT_EQ(call("chat-1", "persist_session_turn", turn_args(sized(sessions::session_payload_limit + 1))),
            "rejected: Session turn payload exceeds 2 MB limit.");
  EXPECT_EQ(rows("SELECT id FROM sessions"), "");
  EXPECT_EQ(owners(), "");
  EXPECT_EQ(changed_events("chat-1"), 0u);

  // Exactly the limit still passes.
  EXPECT_EQ(call("chat-1", "persist_session_turn", turn_args(sized(sessions::session_payload_limit))), "null");
  EXPECT_EQ(rows("SELECT (length(title)>2000000)||'' FROM sessions"), "1");
  EXPECT_EQ(owners(), "S=chat-1;");
  EXPECT_EQ(changed_events("chat-1"), 1u);

  // The single path entry already fills the limit, so the quotes, keys and brackets around it push
  // the view over.
  Json view{{"sessionId", "S"},
            {"visiblePath", Json::array({std::string(sessions::session_payload_limit, 'p')})},
            {"branches", Json::array()}};
  EXPECT_EQ(call("chat-1", "persist_session_view", Json{{"request", view}}),
            "rejected: Session view payload exceeds 2 MB limit.");
}

TEST_F(PersistTurn, OwnershipFollowsTheCallerOnlyWhenFree) {
  // The receiving end stays in the test, so that a request to bring a window forward would be seen
  // here.
  auto [tx, worker] = util::channel<core::WindowAction>();
  app().manage(std::make_shared<core::WindowActionSender>(core::WindowActionSender{tx, {}}));
  running->listen("chat-1", "sessions-changed");
  ASSERT_EQ(call("chat-1", "persist_session_turn", turn_args(turn("S"))), "null");
  // Another window may write to a session it does not own. The messages are stored and the event
  // goes out, but the owner stays.
  ASSERT_EQ(call("chat-2", "persist_session_turn", turn_args(turn("S", Json::array({message("m")})))), "null");
  EXPECT_EQ(owners(), "S=chat-1;");
  EXPECT_FALSE(worker.try_recv()) << "the owner was brought forward";
  EXPECT_EQ(messages("S"), "m@0:text of m");
  EXPECT_EQ(changed_events("chat-1"), 2u);

  // A window running a text action (the pill) stores and emits, but claims nothing.
  (*state->text_actions.lock())->emplace("chat-2", core::TextAction{});
  ASSERT_EQ(call("chat-2", "persist_session_turn", turn_args(turn("T"))), "null");
  EXPECT_EQ(owners(), "S=chat-1;");
  EXPECT_EQ(rows("SELECT id FROM sessions WHERE id='T'"), "T");
  // Two turns for S and one for T: chat-1 hears of all three, whoever sent them.
  EXPECT_EQ(changed_events("chat-1"), 3u);
}

TEST_F(PersistTurn, ViewRewritesPathAndBranchesOfExistingSessionsOnly) {
  // Holds b1 twice and variant 0 of b2 twice. Later entries replace earlier ones, so b1 ends with
  // index 2 and the variant with message n and an empty tail.
  Json branches =
      Json::array({Json{{"branchId", "b2"},
                        {"selectedIndex", 0},
                        {"alternatives",
                         Json::array({Json{{"variantIndex", 0}, {"messageId", "m"}, {"tailIds", {"t\"/\u00e9\x01"}}},
                                      Json{{"variantIndex", 0}, {"messageId", "n"}, {"tailIds", Json::array()}}})}},
                   Json{{"branchId", "b1"}, {"selectedIndex", 1}, {"alternatives", Json::array()}},
                   Json{{"branchId", "b1"}, {"selectedIndex", 2}, {"alternatives", Json::array()}}});
  running->listen("chat-1", "sessions-changed");
  Json view{{"sessionId", "S"}, {"visiblePath", Json::array({"p\n"})}, {"branches", branches}};
  // A view creates no session: for an unknown id the answer is false, and its branches are not
  // written either.
  EXPECT_EQ(call("chat-1", "persist_session_view", Json{{"request", view}}), "false");
  EXPECT_EQ(rows("SELECT branch_id FROM branches"), "");

  ASSERT_EQ(call("chat-1", "persist_session_turn", turn_args(turn("S"))), "null");
  // A marker that a view must leave alone: looking at another branch does not make the session
  // newer.
  exec("UPDATE sessions SET updated_at='keep'");
  EXPECT_EQ(call("chat-1", "persist_session_view", Json{{"request", view}}), "true");
  // Sent twice so that the second view meets its own rows and has to replace them.
  EXPECT_EQ(call("chat-1", "persist_session_view", Json{{"request", view}}), "true");
  EXPECT_EQ(rows("SELECT current_path_json||updated_at FROM sessions"), "[\"p\\n\"]keep");
  EXPECT_EQ(rows("SELECT branch_id||'='||selected_index FROM branches ORDER BY branch_id"), "b1=2;b2=0");
  EXPECT_EQ(rows("SELECT variant_index||message_id||tail_json FROM branch_alternatives"), "0n[]");
  // The one event belongs to the turn; the views sent none.
  EXPECT_EQ(changed_events("chat-1"), 1u);
}

// A turn sent before its window learnt of a deletion reaches the store after it: written, it
// would bring the session back holding only its newest messages.
TEST_F(PersistTurn, ASessionDeletedInThisRunIsNeverWrittenAgainWhateverTheOrder) {
  running->listen("chat-1", "sessions-changed");
  // Ways for a session to disappear, each given its id. An ASSERT inside such a function leaves
  // only that function, not the test around it.
  const std::map<std::string, std::function<void(const std::string&)>> deletions{
      {"deleted by the user",
       [&](const std::string& id) { ASSERT_EQ(call("chat-2", "delete_session", Json{{"id", id}}), "true"); }},
      {"expired by retention",
       [&](const std::string& id) {
         // Retention spares what a window holds: the writing window gives it up first.
         ASSERT_EQ(call("chat-1", "release_window_session", Json::object()), "null");
         // Activity at the epoch is far older than the one day of retention asked for next.
         exec("UPDATE sessions SET last_activity_at=0 WHERE id='" + id + "'");
         ASSERT_EQ(call("main", "start_background_maintenance",
                        Json{{"retentionDays", 1}, {"openSessionIds", Json::array()}}),
                   "null");
         ASSERT_EQ(rows("SELECT id FROM sessions WHERE id='" + id + "'"), "");
       }},
  };
  struct Order {
    const char* name;
    bool turn_before_deletion;
  } orders[] = {{"the turn arrives after the deletion", false}, {"the turn arrives before it", true}};
  for (const auto& [how, remove] : deletions) {
    for (const auto& order : orders) {
      SCOPED_TRACE(how + ", " + order.name);
      // Every combination gets an id of its own, because an id once deleted is refused from then
      // on.
      const std::string id = how + "/" + order.name;
      ASSERT_EQ(call("chat-1", "persist_session_turn", turn_args(turn(id, Json::array({message(id + "-q1")})))),
                "null");
      // Built before the deletion, as by a window that does not know of it yet.
      auto second = turn_args(turn(id, Json::array({message(id + "-a1")})));
      if (order.turn_before_deletion) {
        ASSERT_EQ(call("chat-1", "persist_session_turn", second), "null");
      }
      remove(id);
      // Taken after the deletion, so that what the deletion itself changes is not put down to the
      // late turn.
      const auto events_before = changed_events("chat-1");
      const auto owners_before = owners();
      // If the second turn is already stored, a further one with a new message comes late;
      // otherwise the second turn itself does.
      const auto late = order.turn_before_deletion
                            ? turn_args(turn(id, Json::array({message(id + "-q2")})))
                            : second;
      EXPECT_EQ(call("chat-1", "persist_session_turn", late), "rejected (session-deleted): Session was deleted.");
      EXPECT_EQ(rows("SELECT count(*)||'' FROM sessions WHERE id='" + id + "'"), "0");
      EXPECT_EQ(rows("SELECT count(*)||'' FROM messages WHERE session_id='" + id + "'"), "0");
      EXPECT_EQ(owners(), owners_before) << "a refused turn claims nothing";
      EXPECT_EQ(changed_events("chat-1"), events_before) << "a refused turn tells no window";
    }
  }
  // Other sessions are written as before.
  EXPECT_EQ(call("chat-1", "persist_session_turn", turn_args(turn("fresh", Json::array({message("f1")})))), "null");
  EXPECT_EQ(messages("fresh"), "f1@0:text of f1");
}

// The same with the two calls in flight at once, so the lock alone decides their order.
TEST_F(PersistTurn, ATurnRacingTheDeletionOfItsSessionNeverBringsItBack) {
  // Forty rounds give both orders a chance to occur. Each has a fresh id, since the one before is
  // deleted by then.
  for (int round = 0; round < 40; ++round) {
    const std::string id = "race-" + std::to_string(round);
    ASSERT_EQ(call("chat-1", "persist_session_turn", turn_args(turn(id, Json::array({message(id + "-q")})))), "null");
    // Neither answer is waited for until both calls have been started.
    auto late = app().invoke_as("chat-1", "persist_session_turn",
                                util::to_json_text(turn_args(turn(id, Json::array({message(id + "-a")})))));
    auto deletion = app().invoke_as("chat-2", "delete_session", util::to_json_text(Json{{"id", id}}));
    const auto turn_answer = testing_support::answer_of(late.get());
    // The session was stored before the race, so the deletion finds it in either order.
    ASSERT_EQ(testing_support::answer_of(deletion.get()), "true");
    // A turn that wins is stored and then deleted with its session; one that loses is refused. In
    // both cases no row may remain.
    EXPECT_TRUE(turn_answer == "null" || turn_answer == "rejected (session-deleted): Session was deleted.") << turn_answer;
    EXPECT_EQ(rows("SELECT count(*)||'' FROM sessions WHERE id='" + id + "'"), "0") << "round " << round << ", "
                                                                                       << turn_answer;
  }
}

// Every kind of refusal the store gives tells the page whether to send the write again later
// ("retry-later": the disk or the database may take it then) or to give it up (no code). Either
// way the store takes the next write.
TEST_F(PersistTurn, EveryRefusalSaysWhetherItCanPassLater) {
  // A second connection to the same file stands in for another program that holds the database.
  sessions::sqlite::Connection other = sessions::sqlite::Connection::open(util::path_to_utf8(app().state<sessions::SessionStore>()->data_dir / sessions::kSessionDbFile)).value();
  // arrange brings about the trouble, restore takes it away again so that the next case starts
  // from a working store.
  struct Case {
    const char* name;
    std::function<void()> arrange;
    Json request;
    const char* answer;
    std::function<void()> restore;
  };
  // Large enough to need new pages; a small turn could fit into space the file already has and
  // would not notice a full disk.
  auto big = [](const std::string& id) {
    auto request = turn(id, Json::array({message(id + "-m")}));
    request["newMessages"][0]["content"] = std::string(200'000, 'x');
    return request;
  };
  std::vector<Case> cases;
  // Capping the file at its present number of pages makes SQLite report a full disk as soon as it
  // has to grow.
  cases.push_back({"a full disk", [&] { exec("PRAGMA max_page_count=" + rows("SELECT page_count||'' FROM pragma_page_count")); },
                   big("full"), "rejected (retry-later): database or disk is full",
                   [&] { exec("PRAGMA max_page_count=1073741823"); }});
  cases.push_back({"a database another program holds",
                   [&] {
                     // Without a timeout the locked database is reported at once instead of after
                     // a wait.
                     exec("PRAGMA busy_timeout=0");
                     // Takes the write lock right away without writing anything.
                     ASSERT_TRUE(other.execute_batch("BEGIN IMMEDIATE"));
                   },
                   turn("busy"), "rejected (retry-later): database is locked",
                   [&] {
                     ASSERT_TRUE(other.execute_batch("COMMIT"));
                     exec("PRAGMA busy_timeout=5000");
                   }});
  cases.push_back({"a database that takes no writes now", [&] { exec("PRAGMA query_only=1"); }, turn("readonly"),
                   "rejected (retry-later): attempt to write a readonly database", [&] { exec("PRAGMA query_only=0"); }});
  // A temporary trigger exists just for the connection that made it. RAISE(ABORT) counts as a
  // constraint failure, which the same request would meet again, so the answer carries no code.
  // The turn needs a message, as the trigger sits on that table.
  cases.push_back({"a constraint of the database",
                   [&] { exec("CREATE TEMP TRIGGER refuse BEFORE INSERT ON messages BEGIN SELECT RAISE(ABORT,'refused'); END"); },
                   turn("constraint", Json::array({message("c1")})), "rejected: refused",
                   [&] { exec("DROP TRIGGER temp.refuse"); }});
  cases.push_back({"its size", [] {}, turn("size", Json::array({message(std::string(2'100'000, 'i'))})),
                   "rejected: Session turn payload exceeds 2 MB limit.", [] {}});
  cases.push_back({"an id it does not take", [] {}, turn(" "), "rejected: Invalid session id.", [] {}});
  // The slot is missing, so the request already fails while the arguments are read, and the answer
  // names the field.
  auto unreadable = turn("unreadable");
  unreadable.erase("slot");
  cases.push_back({"a request it cannot read", [] {}, unreadable,
                   "rejected: invalid args `request` for command `persist_session_turn`: missing field `slot`", [] {}});
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    EXPECT_EQ(call("chat-1", "persist_session_turn", turn_args(c.request)), c.answer);
    c.restore();
    const std::string next = std::string("next after ") + c.name;
    // A refusal that left a transaction open or a row behind would show in this write.
    EXPECT_EQ(call("chat-1", "persist_session_turn", turn_args(turn(next, Json::array({message(next)})))), "null");
    EXPECT_EQ(messages(next), next + "@0:text of " + next);
  }
}

// Every write of the database the pages send says so the same way; the window of a write its page
// sends again (a turn, a view, a model title) is known to wait for it until a write passes, and a
// while longer for the writes queued behind it.
TEST_F(PersistTurn, EveryWriteCommandSaysALockedDatabaseCanPassLater) {
  // How long a window counts as waiting depends on time, so the test moves the clock itself.
  util::VirtualClock clock;
  util::ScopedClock use_clock{clock};
  // The app is given the same object the test keeps, so the test can ask it which windows wait.
  auto later = std::make_shared<sessions::LaterWrites>();
  app().manage(later);
  ASSERT_EQ(call("chat-1", "persist_session_turn", turn_args(turn("S", Json::array({message("m")})))), "null");
  sessions::sqlite::Connection other = sessions::sqlite::Connection::open(util::path_to_utf8(app().state<sessions::SessionStore>()->data_dir / sessions::kSessionDbFile)).value();
  exec("PRAGMA busy_timeout=0");
  ASSERT_TRUE(other.execute_batch("BEGIN IMMEDIATE"));
  // The last value says whether the page sends the write again by itself. Renaming and deleting
  // also get the retry code, but leave no window waiting.
  const std::tuple<const char*, Json, bool> writes[] = {
      {"persist_session_turn", turn_args(turn("S", Json::array({message("m2")}))), true},
      {"persist_session_view", Json{{"request", {{"sessionId", "S"}, {"visiblePath", Json::array()}, {"branches", Json::array()}}}}, true},
      {"rename_session", Json{{"id", "S"}, {"title", "neu"}}, false},
      {"set_session_model_title", Json{{"id", "S"}, {"title", "neu"}}, true},
      {"delete_session", Json{{"id", "S"}}, false},
  };  // an attachment is a file of its own: no lock of the database holds it up
  for (const auto& [command, args, sent_again] : writes) {
    // 24 is the length of "rejected (retry-later): "; the words of the database after it are not
    // compared.
    EXPECT_EQ(call("chat-1", command, args).substr(0, 24), "rejected (retry-later): ") << command;
    EXPECT_EQ(later->waiting("chat-1"), sent_again) << command;
    // Cleared so that the next command is judged by its own effect.
    later->forget("chat-1");
  }
  // Puts chat-1 back among the waiting windows, since the loop has just forgotten it.
  EXPECT_EQ(call("chat-1", "persist_session_turn", turn_args(turn("S", Json::array({message("m2")})))).substr(0, 24),
            "rejected (retry-later): ");
  ASSERT_TRUE(other.execute_batch("ROLLBACK"));
  // The lock being gone is not enough: nothing has told the window's entry that a write can pass.
  EXPECT_TRUE(later->waiting("chat-1"));
  EXPECT_EQ(call("chat-1", "persist_session_turn", turn_args(turn("S", Json::array({message("m2")})))), "null");
  // The write has passed, yet the window still counts as waiting until kLaterWritesFollow has gone
  // by; at exactly that time it no longer does.
  EXPECT_TRUE(later->waiting("chat-1"));
  clock.advance(sessions::kLaterWritesFollow);
  EXPECT_FALSE(later->waiting("chat-1"));
}

// SQLite's own checkpoints hold the write-ahead log near their 1,000-page mark only when no
// statement outlives a commit; otherwise every write lengthens it for good.
TEST_F(PersistTurn, TheWriteAheadLogStaysSmallWhileTurnsAndDeletionsAreWritten) {
  // 600 turns over 30 sessions give each session 20 turns, and 40 messages with two to a turn.
  constexpr int kTurns = 600, kSessions = 30;
  constexpr std::uintmax_t kFewMegabytes = 5u << 20;  // the mark (4 MB) and the write that crosses it
  auto& store = *app().state<sessions::SessionStore>();
  const auto wal = store.data_dir / (std::string(sessions::kSessionDbFile) + "-wal");
  std::uintmax_t largest = 0;
  // Keeps the largest size seen. By default an ordinary checkpoint lets the log be overwritten
  // from its start without shortening the file, so measuring now and then still catches growth.
  auto measure = [&] { largest = std::max(largest, std::filesystem::file_size(wal)); };

  for (int n = 0; n < kTurns; ++n) {
    // Goes to the store's functions directly instead of through commands, so the log grows by what
    // the store writes.
    sessions::PersistTurnDto turn{.session_id = "s" + std::to_string(n % kSessions), .title = "t",
                                  .title_kind = "provisional", .started_at = "s", .updated_at = "u",
                                  .slot = "fast", .model = "m", .new_messages = {}, .visible_path = {},
                                  .branches = {}};
    for (const char* role : {"user", "assistant"}) {
      sessions::StoredMessageDto m;
      m.id = role + std::to_string(n);
      m.role = role;
      m.content = "words to index in message " + m.id;
      // These fields hold JSON text, so an empty list is written as "[]" and not left blank.
      m.context_json = m.sources_json = m.activity_json = "[]";
      m.created_at = "c";
      turn.new_messages.push_back(std::move(m));
    }
    auto stored = sessions::store_session_turn(store, turn);
    ASSERT_TRUE(stored) << stored.error();
    if (n % 20 == 0) measure();
  }
  EXPECT_LT(largest, kFewMegabytes) << "while turns were written";

  for (int s = 0; s < kSessions; ++s) {
    auto deleted = sessions::delete_stored_session(store, "s" + std::to_string(s));
    // The first part says that the call succeeded, the second that there was a session to delete.
    ASSERT_TRUE(deleted && *deleted);
    if (s % 3 == 0) measure();
  }
  // The largest size is not reset between the phases, so this limit covers the turns and the
  // deletions together.
  EXPECT_LT(largest, kFewMegabytes) << "while sessions were deleted";
}

// Quotes, backslashes and control characters are escaped, with the short form where JSON has one
// and four lowercase hex digits otherwise. The slash, the byte 0x7f and letters outside ASCII pass
// through unchanged.
TEST(JsonStringList, EscapesOnlyWhatJsonRequires) {
  struct Case {
    std::vector<std::string> items;
    std::string text;
  } cases[] = {
      {{}, "[]"},
      {{"a", ""}, R"(["a",""])"},
      {{"q\"\\/"}, R"(["q\"\\/"])"},
      {{"\b\t\n\f\r"}, R"(["\b\t\n\f\r"])"},
      {{std::string("\x00\x1f\x0b", 3)}, R"(["\u0000\u001f\u000b"])"},
      {{"\u00e9\u4e2d\x7f"}, "[\"\u00e9\u4e2d\x7f\"]"},
  };
  for (const auto& c : cases) EXPECT_EQ(sessions::write_json_string_list(c.items), c.text);
}

}  // namespace
