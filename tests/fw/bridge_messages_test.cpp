/*
 * Checks the texts that pass between a page and its GTK host: reading a call, answering it,
 * picking the content types that carry the policy, and the base64 used for raw bodies. A read
 * gives an id, a command and a body that is either JSON text or bytes with headers; a failed read
 * gives an id and a reason, from which the error reply is built. Replies are compared as whole
 * strings, so a change in key order, spacing or escaping fails here.
 */
#include <gtest/gtest.h>

#include "fw/gtk/bridge_messages.hpp"
#include "fw/gtk/page_headers.hpp"
#include "support/shared_cases.hpp"
#include "util/base64.hpp"

using namespace ruva;

namespace {

using fw::gtk::read_bridge_message;

TEST(BridgeMessages, ArgumentsPassAsTextWithTheirKeyOrder) {
  auto m = read_bridge_message(R"({"id":7,"cmd":"list_sessions","args":{"query":null,"limit":50,"offset":0}})", 1024);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->id_json, "7");
  EXPECT_EQ(m->command, "list_sessions");
  EXPECT_EQ(std::get<std::string>(m->body), R"({"query":null,"limit":50,"offset":0})");
  // A message without `args` still gets a body, the empty object, so a command can parse its
  // arguments without a special case.
  auto no_args = read_bridge_message(R"({"id":8,"cmd":"take_pending_startup"})", 1024);
  ASSERT_TRUE(no_args);
  EXPECT_EQ(std::get<std::string>(no_args->body), "{}");
}

TEST(BridgeMessages, RawBodiesArriveAsBytesWithHeaders) {
  auto m = read_bridge_message(R"({"id":1,"cmd":"decode_image_bytes","raw":"AAEC/w==","headers":{"x-max-edge":"256"}})", 1024);
  ASSERT_TRUE(m);
  const auto& raw = std::get<fw::RawPayload>(m->body);
  // `AAEC` decodes to 0, 1, 2, and `/w==` to the single byte 255, so both a full group and a
  // padded one are covered.
  EXPECT_EQ(raw.bytes, (std::vector<std::uint8_t>{0, 1, 2, 255}));
  EXPECT_EQ(raw.headers.at("x-max-edge"), "256");
}

// The refusals' exact answers, shared with the pages' fake host: the id comes back whenever it
// can be read, so the page's call settles with the reason.
TEST(BridgeMessages, UnreadableMessagesGetTheSharedCasesExactAnswers) {
  auto table = testing_support::shared_cases("messages.json");
  ASSERT_TRUE(table) << table.error();
  auto max_bytes = (*table)["maxBytes"].get<std::size_t>();
  // An empty table would let the loop below pass without checking anything.
  ASSERT_FALSE((*table)["cases"].empty());
  for (const auto& c : (*table)["cases"]) {
    auto message = c["message"].get<std::string>();
    auto m = read_bridge_message(message, max_bytes);
    ASSERT_FALSE(m) << message;
    EXPECT_EQ(fw::gtk::bridge_error_reply(m.error().id_json, m.error().text), c["answer"].get<std::string>()) << message;
  }
}

// A lone surrogate half, wherever it stands, reads as U+FFFD: the message is kept, not refused.
TEST(BridgeMessages, LoneSurrogateHalvesReadAsTheReplacementCharacter) {
  auto table = testing_support::shared_cases("messages.json");
  ASSERT_TRUE(table) << table.error();
  ASSERT_FALSE((*table)["repaired"].empty());
  for (const auto& c : (*table)["repaired"]) {
    auto m = read_bridge_message(c["message"].get<std::string>(), (*table)["maxBytes"].get<std::size_t>());
    ASSERT_TRUE(m) << c["message"] << ": " << m.error().text;
    EXPECT_EQ(std::get<std::string>(m->body), c["args"].get<std::string>());
  }
}

TEST(BridgeMessages, RepliesCarryTheIdAndTheResultTextUnchanged) {
  // With `b` before `a`, the result shows that the text is inserted as it stands; a rewrite with
  // sorted keys would swap them.
  EXPECT_EQ(fw::gtk::bridge_reply("5", fw::InvokeReply{std::string(R"({"b":1,"a":2})")}),
            R"({"id":5,"ok":true,"result":{"b":1,"a":2}})");
  EXPECT_EQ(fw::gtk::bridge_reply("5", fw::InvokeReply{fw::RawPayload{{1, 2, 3}, {}}}), R"({"id":5,"ok":true,"raw":"AQID"})");
  EXPECT_EQ(fw::gtk::bridge_reply("6", fw::InvokeReply{fw::Rejection{"Fenster-Gate: \"x\""}}),
            R"({"id":6,"ok":false,"error":"Fenster-Gate: \"x\""})");
  // `code` appears in the reply only when the rejection has one; the case above has none and ends
  // after `error`.
  EXPECT_EQ(fw::gtk::bridge_reply("7", fw::InvokeReply{fw::Rejection{"disk full", "retry-later"}}),
            R"({"id":7,"ok":false,"error":"disk full","code":"retry-later"})");
}

TEST(PageHeaders, DocumentsAndScriptsCarryThePolicy) {
  // A charset parameter must not change the decision, and `text/htmlx` shows that a bare prefix
  // match on `text/html` is not enough.
  struct Case {
    const char* content_type;
    bool csp;
  } cases[] = {
      {"text/html; charset=utf-8", true},         {"text/javascript; charset=utf-8", true},
      {"application/javascript", true},           {"text/css; charset=utf-8", false},
      {"image/png", false},                       {"font/woff2", false},
      {"application/json", false},                {"text/htmlx", false},
  };
  for (const auto& c : cases) EXPECT_EQ(fw::gtk::carries_content_security_policy(c.content_type), c.csp) << c.content_type;
}

TEST(Base64, RoundTripsAndRefusesNonCanonicalText) {
  for (std::size_t n = 0; n < 7; ++n) {
    std::vector<std::uint8_t> bytes(n);
    // Lengths 0 to 6 reach each padding form, and the values stay within 250 to 255. Six bytes
    // encode as `+vv8/f7/`, which uses both special characters of the alphabet.
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(250 + i);
    EXPECT_EQ(util::base64_decode(util::base64_encode(bytes)), bytes);
  }
  // The refused texts include a lone character, data after padding, too much padding, a space, two
  // padded texts in a row, and the URL-safe characters `-` and `_`.
  for (const char* bad : {"A", "AB=C", "A===", "AB CD", "AB==AB==", "ab-_"}) EXPECT_FALSE(util::base64_decode(bad)) << bad;
}

}  // namespace
