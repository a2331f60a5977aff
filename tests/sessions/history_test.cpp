/*
 * Tests how stored sessions are listed, searched and loaded through the application's commands.
 * Data goes in through persist_session_turn or, where a test needs many rows or damaged values,
 * through plain SQL; it comes back as JSON from list_sessions and load_session. Search results are
 * compared with SQL statements that rank the whole index at once, so order, scores and paging are
 * checked against a second, simpler calculation.
 */
#include "sessions/history.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "session_fixture.hpp"

using namespace ruva;
using testing_support::message;
using testing_support::ref;
using testing_support::turn;
using testing_support::turn_args;
using util::Json;

namespace {

// Scores to 12 digits: SQLite's printf shows no more than 16.
std::string score(double value) {
  // The longest %.12g result is 19 characters, such as -1.23456789012e-308, so 32 leaves room for
  // the terminator.
  char text[32];
  std::snprintf(text, sizeof text, "%.12g", value);
  return text;
}

class History : public testing_support::SessionWorld {
 protected:
  // A session stored by a turn whose title and message contents are given.
  void store(const std::string& id, const std::string& title, const std::vector<std::string>& contents,
             const std::string& updated_at = "u") {
    Json messages = Json::array();
    for (std::size_t i = 0; i < contents.size(); ++i) {
      // Ids follow the position, "report-0", "report-1" and so on, so session ids must differ
      // within a test to keep message ids apart.
      auto m = message(id + "-" + std::to_string(i));
      m["content"] = contents[i];
      messages.push_back(m);
    }
    auto request = turn(id, messages);
    request["title"] = title;
    request["updatedAt"] = updated_at;
    // A stored turn answers "null". ASSERT_EQ leaves only this helper when it fails; the calling
    // test goes on with the session absent.
    ASSERT_EQ(call("main", "persist_session_turn", turn_args(request)), "null");
  }
  Json list(const Json& args) {
    auto text = call("main", "list_sessions", args);
    auto page = util::parse_json(text);
    // A refused command answers with plain text instead of JSON; that text becomes the failure
    // message and the caller gets a null value.
    if (!page) ADD_FAILURE() << text;
    return page.value_or(Json());
  }
  // "id,id,...|nextOffset"
  std::string ids(const Json& args) {
    auto page = list(args);
    std::string out;
    for (const auto& item : page["sessions"]) out += item["id"].get<std::string>() + ",";
    // Two hits on the last page read "a,b,|null", and an empty result reads "|null".
    return out + "|" + page["nextOffset"].dump();
  }
};

TEST_F(History, PagingClampsLimitAndOffset) {
  // 52 sessions, "k00" the oldest and "k51" the newest.
  exec(
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i<51) "
      "INSERT INTO sessions(id,title,started_at,updated_at,last_activity_at,slot,model) "
      "SELECT printf('k%02d',i),'t','s',printf('u%02d',i),1,'fast','m' FROM n");
  auto count = [&](const Json& args) { return list(args)["sessions"].size(); };
  struct Case {
    Json args;
    std::size_t size;
    std::string first_and_next;
  } cases[] = {
      {Json::object(), 50, "k51|50"},
      {Json{{"limit", 500}}, 50, "k51|50"},
      {Json{{"limit", 0}}, 1, "k51|1"},
      {Json{{"limit", -5}, {"offset", -3}}, 1, "k51|1"},
      {Json{{"limit", 2}, {"offset", 50}}, 2, "k01|null"},
      {Json{{"limit", 2}, {"offset", 49}}, 2, "k02|51"},
      {Json{{"limit", 3}, {"offset", 52}}, 0, "|null"},
      {Json{{"query", " \t\n\u3000"}, {"limit", 1}, {"offset", 1}}, 1, "k50|2"},
      {Json{{"query", std::string("\0 \0", 3)}, {"limit", 1}, {"offset", 1}}, 1, "k50|2"},
  };
  // The limit is held between 1 and 50 and a negative offset counts as 0. From offset 50 the two
  // oldest sessions fill the page and nothing follows, hence null; from 49 three remain, so a page
  // of two points on to 51. A query of only white space or NUL characters lists sessions as if
  // none were given.
  for (const auto& c : cases) {
    EXPECT_EQ(count(c.args), c.size) << c.args.dump();
    auto page = list(c.args);
    std::string first = page["sessions"].empty() ? "" : page["sessions"][0]["id"].get<std::string>();
    EXPECT_EQ(first + "|" + page["nextOffset"].dump(), c.first_and_next) << c.args.dump();
    // A rank exists only for a search; a plain listing, blank queries included, leaves it null.
    for (const auto& item : page["sessions"]) EXPECT_TRUE(item["rank"].is_null());
  }
}

TEST_F(History, SearchMatchesPrefixesAndQuotesEveryToken) {
  store("report", "Quarterly", {"the report is late"});
  store("notes", "Meeting notes", {"agenda"});
  // The two words sit in different documents of one session, the title and a message, so "meeting
  // not" must not find it.
  store("split", "meeting", {"notes elsewhere"});
  // Holds characters and words that have a meaning in the FTS5 query language. Quoting makes them
  // plain text: hi" OR "report asks for three words together and finds nothing, where a working OR
  // would also accept one side alone.
  store("odd", "odd", {"say \"hi\" now: a-b c*d NEAR OR"});
  struct Case {
    std::string query;
    const char* ids;
  } cases[] = {
      {"rep", "report,|null"}, {"  REPORT\t", "report,|null"}, {"meeting not", "notes,|null"},  // both words in one
                                                                                                // document
      {"meet notes", "|null"},  // the first word is whole
      {"\"hi\"", "odd,|null"}, {"hi\" OR \"report", "|null"},  {"a-b", "odd,|null"},           {"now:", "odd,|null"},
      {"c*d", "odd,|null"},    {"NEAR OR", "odd,|null"},       {"title:quarterly", "|null"},   {"(", "|null"},
      {std::string("re\0po\0", 6), "report,|null"},  // NUL is no text to look for
  };
  for (const auto& c : cases) EXPECT_EQ(ids(Json{{"query", c.query}}), c.ids) << c.query;
  // Words are split at Unicode spaces too, here an em space. A quote inside a word is doubled, and
  // only the last word gets the star that makes it a prefix, even with a space after it.
  EXPECT_EQ(sessions::session_search_expression(" a\"b \u2003 c "), "\"a\"\"b\" \"c\"*");
  // NUL characters are dropped without splitting the word, so a, NUL, b becomes "ab"; a word made
  // only of NUL vanishes.
  EXPECT_EQ(sessions::session_search_expression(std::string("a\0b \0 c", 7)), "\"ab\" \"c\"*");
}

TEST_F(History, EachSessionOnceWithItsBestRankTiesNewestFirst) {
  // The title and two of the three messages match, yet the session may appear only once, under the
  // best of those scores.
  store("many", "apple", {"apple", "apple pie", "no"}, "u1");
  store("one", "pear", {"apple tree and more words"}, "u2");
  // The twins have the same title and text, so their scores are equal and only the update time can
  // order them: u4 comes before u3.
  store("twin-old", "plum", {"apple apple"}, "u3");
  store("twin-new", "plum", {"apple apple"}, "u4");
  auto page = list(Json{{"query", "apple"}});
  std::string order;
  for (const auto& item : page["sessions"]) order += item["id"].get<std::string>() + ",";
  EXPECT_EQ(order, "many,twin-new,twin-old,one,");
  // The best score of all documents is the first session's rank.
  auto title_rank = rows(
      "SELECT printf('%.17g', min(rank)) FROM session_search WHERE session_search MATCH '\"apple\"*' AND "
      "rank MATCH 'bm25(10.0, 1.0)'");
  // FTS5's bm25 gives smaller numbers to better matches, so the minimum is the best score and
  // ascending order puts it first.
  EXPECT_EQ(score(page["sessions"][0]["rank"].get<double>()), score(std::stod(title_rank)));
  EXPECT_EQ(page["sessions"][1]["rank"], page["sessions"][2]["rank"]);
}

TEST_F(History, KeyedHitsGiveTheSameRowsAsTheViewJoin) {
  // The C++ standard fixes the engine's numbers for a given seed, so a failing data set comes up
  // again on the next run.
  std::mt19937 random(7);
  const char* words[] = {"alpha", "beta", "gamma", "delta", "alps", "bet", "gam", "epsilon"};
  // Thirty sessions fit on one page of 50, so both sides list their whole result and paging plays
  // no part.
  for (int s = 0; s < 30; ++s) {
    std::vector<std::string> contents;
    for (int m = 0; m < 4; ++m) {
      std::string text;
      for (int w = 0; w < 5; ++w) text += std::string(words[random() % 8]) + " ";
      contents.push_back(text);
    }
    store("g" + std::to_string(s), words[random() % 8], contents, "u" + std::to_string(random() % 5));
  }
  for (const char* query : {"a", "al", "alpha", "bet gam", "gamma delta e", "zzz"}) {
    std::string mended;
    auto page = list(Json{{"query", query}, {"limit", 50}});
    for (const auto& item : page["sessions"])
      mended += item["id"].get<std::string>() + "=" + score(item["rank"].get<double>()) + ";";
    // The expression is pasted into a single-quoted SQL literal below, so the queries in this loop
    // must not contain an apostrophe.
    auto expression = sessions::session_search_expression(query);
    std::string worded = rows(
        "WITH hits AS (SELECT d.session_id AS session_id, session_search.rank AS rank FROM session_search "
        "JOIN search_documents d ON d.rowid = session_search.rowid WHERE session_search MATCH '" +
        expression +
        "' AND session_search.rank MATCH 'bm25(10.0, 1.0)') SELECT s.id||'='||printf('%.17g', MIN(h.rank)) "
        "FROM hits h JOIN sessions s ON s.id=h.session_id GROUP BY s.id ORDER BY MIN(h.rank) ASC, "
        "s.updated_at DESC LIMIT 51");
    std::string worded_rounded;
    // Splits rows at the semicolons and rounds their scores as the other side does. With
    // "g1=-2;g4=-1" the first entry ends at 5 and the second starts at 6; no semicolon follows it,
    // so end becomes the length 11, start becomes 12 and the loop stops.
    for (std::size_t start = 0; start < worded.size();) {
      auto end = worded.find(';', start);
      if (end == std::string::npos) end = worded.size();
      auto entry = worded.substr(start, end - start);
      auto eq = entry.find('=');
      worded_rounded += entry.substr(0, eq) + "=" + score(std::stod(entry.substr(eq + 1))) + ";";
      start = end + 1;
    }
    EXPECT_EQ(mended, worded_rounded) << query;
    // Two empty results would also compare equal, as they do for "zzz"; this makes sure at least
    // one query really found something.
    if (std::string(query) == "a") {
      EXPECT_NE(mended, "");
    }
  }
}

// The whole ranking as one statement over the documents view, cut to a page: the reference the
// faster search must give row for row, score for score.
std::string reference_page(sessions::SessionStore& store, const std::string& query, std::int64_t limit,
                           std::int64_t offset) {
  auto db = sessions::lock_session_db(store).value();
  auto statement =
      db->prepare(
            "WITH hits AS (SELECT d.session_id AS session_id, session_search.rank AS rank FROM session_search "
            "JOIN search_documents d ON d.rowid = session_search.rowid WHERE session_search MATCH ?1 "
            "AND session_search.rank MATCH 'bm25(10.0, 1.0)') SELECT s.id, MIN(h.rank) FROM hits h "
            "JOIN sessions s ON s.id=h.session_id GROUP BY s.id ORDER BY MIN(h.rank) ASC, s.updated_at DESC, "
            "s.id LIMIT ?2 OFFSET ?3")
          .value();
  // Asks for one row more than the page holds: if it arrives there is a next page, and no separate
  // count is needed.
  EXPECT_TRUE(statement.bind_all(sessions::session_search_expression(query), limit + 1, offset));
  std::string out;
  std::int64_t rows = 0;
  while (statement.step().value()) {
    // The extra row is counted but not written, so rows ends at limit + 1 exactly when more
    // results follow.
    if (++rows > limit) break;
    char rank[40];
    // %a writes the double in hexadecimal without rounding, so equal text means the same score to
    // the last bit, which is stricter than score().
    std::snprintf(rank, sizeof rank, "%a", statement.real(1).value());
    out += statement.text(0).value() + "=" + rank + ";";
  }
  // With limit 2 and offset 1, a third row gives "|3"; without it the text ends in "|null", the
  // same form the test builds from nextOffset.
  return out + "|" + (rows > limit ? std::to_string(offset + limit) : "null");
}

TEST_F(History, SearchPagesFollowTheWholeRankingThroughLongTiesAndDeepPages) {
  // Sixty sessions; every third has six equal messages (long runs of equal scores), the others
  // messages of one to seven words, some Unicode; update times repeat, so ids break the last ties.
  const char* words[] = {"alpha", "al",    "alps",   "beta",  "bet",  "gamma", "école",
                         "Ecole", "Übung", "uber",   "straße", "日本語", "日本",  "naïve"};
  std::mt19937 random(11);
  std::string sql;
  for (int s = 0; s < 60; ++s) {
    const std::string id = "r" + std::to_string(s);
    // Sessions 4, 14, 24 and so on get a title that matches too, so title hits compete with
    // message hits in the ranking.
    sql += "INSERT INTO sessions(id,title,started_at,updated_at,last_activity_at,slot,model) VALUES ('" + id +
           "','" + (s % 10 == 4 ? std::string("alpha") : "t" + std::to_string(s)) + "','s','u" +
           std::to_string(s % 7) + "',1,'fast','m');";
    // These rows bypass the persist command and nothing here fills the search index by hand, so
    // the inserts alone must make the text searchable.
    for (int m = 0; m < 6; ++m) {
      std::string text;
      if (s % 3 == 0) {
        text = "alpha beta";
      } else {
        for (int w = 1 + static_cast<int>(random() % 7); w > 0; --w) text += std::string(words[random() % 14]) + " ";
      }
      sql += "INSERT INTO messages(id,session_id,sequence,role,content,created_at) VALUES ('" + id + "-" +
             std::to_string(m) + "','" + id + "'," + std::to_string(m) + ",'user','" + text + "','c');";
    }
  }
  // One transaction covers all 420 inserts; without BEGIN SQLite would commit after each of them.
  exec("BEGIN;" + sql + "COMMIT;");

  // The store comes from the running application, so the reference reads the same database as the
  // command it is compared with.
  auto& store = *app().state<sessions::SessionStore>();
  std::size_t nonempty = 0;
  for (const char* query :
       {"a", "al", "alpha", "alpha be", "b", "e", "é", "ÉC", "ü", "ub", "日", "straß", "n", "zzz"}) {
    // The windows include one above the maximum limit, single-row and small pages that can cut
    // through a run of ties, and offsets near or past the end of a result.
    for (auto [limit, offset] : {std::pair<std::int64_t, std::int64_t>{50, 0}, {500, 0}, {1, 0}, {2, 1}, {5, 13},
                                 {3, 38}, {50, 10}, {7, 55}}) {
      auto page = list(Json{{"query", query}, {"limit", limit}, {"offset", offset}});
      std::string got;
      for (const auto& item : page["sessions"]) {
        char rank[40];
        std::snprintf(rank, sizeof rank, "%a", item["rank"].get<double>());
        got += item["id"].get<std::string>() + "=" + rank + ";";
      }
      got += "|" + page["nextOffset"].dump();
      // The command cuts a limit of 500 to 50, so the reference must get the cut value or it would
      // return a longer page. The text compares ids, exact scores and next offset together.
      EXPECT_EQ(got, reference_page(store, query, std::min<std::int64_t>(limit, 50), offset))
          << query << " " << limit << "@" << offset;
      nonempty += !page["sessions"].empty();
      if (std::string(query) == "a" && offset == 0 && limit >= 50) {
        EXPECT_EQ(page["sessions"].size(), 50u);  // more match than one page holds
        EXPECT_EQ(page["nextOffset"], 50);
      }
    }
  }
  // Fourteen queries with eight windows make 112 pages, and the eight for "zzz" are empty. Asking
  // for more than 80 with rows keeps the comparison from passing on mostly empty pages.
  EXPECT_GT(nonempty, 80u);
}

TEST_F(History, ShortAndUnicodePrefixesIgnoreCaseAndAccents) {
  store("ecole", "t", {"École normale"});
  store("uebung", "t", {"Übung macht"});
  // Case and accents are folded, but ß does not become ss: "straß" finds this session and "strass"
  // does not.
  store("strasse", "t", {"straße"});
  // A run of Japanese characters without a space is one word to the index, so "日" finds it as a
  // prefix while "本", which stands inside the word, does not.
  store("nihon", "t", {"日本語 テキスト"});
  // This session is older than the next one, so for "bet" it can come first only through its
  // better score, not through its update time.
  store("bet-title", "bet", {"x"}, "u1");
  store("beta-message", "t", {"beta"}, "u2");
  struct Case {
    const char* query;
    const char* ids;
  } cases[] = {
      {"é", "ecole,|null"},      {"ÉC", "ecole,|null"},   {"eco", "ecole,|null"},
      {"ü", "uebung,|null"},     {"U", "uebung,|null"},   {"straß", "strasse,|null"},
      {"strass", "|null"},       {"日", "nihon,|null"},   {"本", "|null"},
      {"テ", "nihon,|null"},     {"normal é", "|null"},  {"école n", "ecole,|null"},
      // A prefix that is a word of its own: the title's whole word outranks a longer word in a message.
      {"bet", "bet-title,beta-message,|null"},
  };
  for (const auto& c : cases) EXPECT_EQ(ids(Json{{"query", c.query}}), c.ids) << c.query;
}

TEST_F(History, LoadRebuildsTheSessionInStoredOrder) {
  // An unknown id is not an error: a window that may load gets null. The same request from
  // overlay-1 is refused because of the calling window.
  EXPECT_EQ(call("chat-1", "load_session", Json{{"id", "none"}}), "null");
  EXPECT_EQ(call("overlay-1", "load_session", Json{{"id", "none"}}),
            "rejected: Fenster-Gate: overlay-1 darf diesen Command nicht aufrufen (AppOnly)");

  const std::string a(64, 'a'), b(64, 'b');
  // Message z comes before a, and hash b before hash a, so sorting by id or by hash would show up
  // as a wrong order after loading.
  auto z = message("z", Json::array({ref(b, "second-b"), ref(a, "first-a")}));
  z.update(Json{{"errorJson", "{}"}, {"reasoning", "r"}, {"actionOutput", "out"}, {"displayContent", "shown"}});
  auto request = turn("S", Json::array({z, message("a")}));
  // Branch y is sent before x and variant 1 before 0; loading returns them ordered by branch id
  // and variant index instead.
  request["branches"] =
      Json::array({Json{{"branchId", "y"},
                        {"selectedIndex", 1},
                        {"alternatives",
                         Json::array({Json{{"variantIndex", 1}, {"messageId", "m1"}, {"tailIds", {"t"}}},
                                      Json{{"variantIndex", 0}, {"messageId", "m0"}, {"tailIds", Json::array()}}})}},
                   Json{{"branchId", "x"}, {"selectedIndex", 0}, {"alternatives", Json::array()}}});
  ASSERT_EQ(call("chat-1", "persist_session_turn", turn_args(request)), "null");
  // Leaves a tail list that is not valid JSON. The load must still succeed and give an empty list
  // for that variant, unlike a broken visible path, which fails the whole load.
  exec("UPDATE branch_alternatives SET tail_json='[1' WHERE variant_index=0");

  auto loaded = util::parse_json(call("chat-1", "load_session", Json{{"id", "S"}})).value();
  EXPECT_EQ(loaded["summary"].dump(),
            R"({"id":"S","title":"t1","updatedAt":"u1","messageCount":2,"slot":"fast","titleKind":"provisional",)"
            R"("titleAttempted":false,"rank":null})");
  EXPECT_EQ(loaded["startedAt"], "s1");
  EXPECT_EQ(loaded["visiblePath"].dump(), R"(["a","b"])");
  EXPECT_EQ(loaded["messages"][0].size(), 18u);
  // Goes through the loaded keys, not the sent ones, so a field the message never set must still
  // be present, with the value null.
  for (const auto& [key, value] : loaded["messages"][0].items())
    EXPECT_EQ(value, z.contains(key) ? z[key] : Json(nullptr)) << key;
  EXPECT_EQ(loaded["messages"][1]["id"], "a");
  EXPECT_EQ(
      loaded["branches"].dump(),
      R"([{"branchId":"x","selectedIndex":0,"alternatives":[]},{"branchId":"y","selectedIndex":1,"alternatives":)"
      R"([{"variantIndex":0,"messageId":"m0","tailIds":[]},{"variantIndex":1,"messageId":"m1","tailIds":["t"]}]}])");

  store("empty", "e", {});
  // The path names a message that does not exist; loading hands it back as stored and does not
  // check it against the messages.
  exec("UPDATE sessions SET current_path_json='[\"p\"]' WHERE id='empty'");
  EXPECT_EQ(call("main", "load_session", Json{{"id", "empty"}}),
            R"({"summary":{"id":"empty","title":"e","updatedAt":"u","messageCount":0,"slot":"fast",)"
            R"("titleKind":"provisional","titleAttempted":false,"rank":null},"startedAt":"s1","messages":[],)"
            R"("visiblePath":["p"],"branches":[]})");
}

TEST_F(History, BrokenVisiblePathFailsTheLoadWithTheParserText) {
  store("S", "t", {});
  // One level deeper than the 128 the parser accepts; the test further down uses exactly 128 to
  // fix the boundary from the other side.
  const std::string deep = std::string(129, '[') + std::string(129, ']');
  for (const std::string& path :
       {std::string("nope"), std::string("[\"a\"] x"), deep, std::string("[1]"), std::string("{}")}) {
    // No WHERE is needed because this test stores a single session.
    exec("UPDATE sessions SET current_path_json='" + path + "'");
    auto parsed = sessions::parse_json_string_list(path);
    ASSERT_FALSE(parsed) << path;
    // Calls the list parser directly and expects its message unchanged after "rejected: ", whether
    // the text is not JSON, nested too deeply, or valid JSON that is not a list of strings.
    EXPECT_EQ(call("main", "load_session", Json{{"id", "S"}}), "rejected: " + parsed.error()) << path;
  }
  const std::string deepest = std::string(128, '[') + std::string(128, ']');
  auto deepest_parsed = sessions::parse_json_string_list(deepest);
  ASSERT_FALSE(deepest_parsed);  // not strings, but deep enough to be read
  // Both depths fail, so the difference in the error text is what shows that 129 levels break the
  // depth limit while 128 are read and then refused for their content.
  EXPECT_NE(deepest_parsed.error(), sessions::parse_json_string_list(deep).error());
  auto nope = util::parse_json("nope");
  // For malformed text the list parser passes on the general JSON parser's message without adding
  // to it.
  EXPECT_EQ(sessions::parse_json_string_list("nope").error(), nope.error());
}

}  // namespace
