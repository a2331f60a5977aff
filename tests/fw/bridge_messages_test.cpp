#include <gtest/gtest.h>

#include "fw/gtk/bridge_messages.hpp"
#include "fw/gtk/page_headers.hpp"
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
  auto no_args = read_bridge_message(R"({"id":8,"cmd":"take_pending_startup"})", 1024);
  ASSERT_TRUE(no_args);
  EXPECT_EQ(std::get<std::string>(no_args->body), "{}");
}

TEST(BridgeMessages, RawBodiesArriveAsBytesWithHeaders) {
  auto m = read_bridge_message(R"({"id":1,"cmd":"decode_image_bytes","raw":"AAEC/w==","headers":{"x-max-edge":"256"}})", 1024);
  ASSERT_TRUE(m);
  const auto& raw = std::get<fw::RawPayload>(m->body);
  EXPECT_EQ(raw.bytes, (std::vector<std::uint8_t>{0, 1, 2, 255}));
  EXPECT_EQ(raw.headers.at("x-max-edge"), "256");
}

TEST(BridgeMessages, UnreadableMessagesAreRefusedWithATextAndTheIdWhenKnown) {
  struct Case {
    std::string text;
    std::string id;
    std::string error_start;
  } cases[] = {
      {"{bad", "null", "malformed message: "},
      {"[1,2]", "null", "malformed message: not an object"},
      {R"({"cmd":"x"})", "null", "malformed message: no numeric \"id\""},
      {R"({"id":"1","cmd":"x"})", "null", "malformed message: no numeric \"id\""},
      {R"({"id":1,"id":2,"cmd":"x"})", "null", "malformed message: "},  // duplicate keys
      {R"({"id":3})", "3", "malformed message: no \"cmd\" text"},
      {R"({"id":3,"cmd":"x","args":[1]})", "3", "malformed message: \"args\" is not an object"},
      {R"({"id":4,"cmd":"x","raw":"a"})", "4", "malformed message: \"raw\" is not Base64 text"},
      {R"({"id":4,"cmd":"x","raw":"AA==","headers":{"a":1}})", "4", "malformed message: header a is not text"},
      {std::string(2000, ' ') + "{}", "null", "message too large: 2002 bytes, at most 1024"},
      // Too large to read, but the leading id still comes back so the caller's call settles.
      {R"({"id":12,"cmd":"x","args":{"t":")" + std::string(2000, 'x') + "\"}}", "12", "message too large: "},
      {R"( { "id" : -5 ,"cmd":"x","args":{"t":")" + std::string(2000, 'x') + "\"}}", "-5", "message too large: "},
      {R"({"cmd":"x","id":13,"args":{"t":")" + std::string(2000, 'x') + "\"}}", "null", "message too large: "},
      {R"({"id":1.5,"cmd":"x","args":{"t":")" + std::string(2000, 'x') + "\"}}", "null", "message too large: "},
  };
  for (const auto& c : cases) {
    auto m = read_bridge_message(c.text, 1024);
    ASSERT_FALSE(m) << c.text;
    EXPECT_EQ(m.error().id_json, c.id) << c.text;
    EXPECT_TRUE(m.error().text.starts_with(c.error_start)) << c.text << " -> " << m.error().text;
  }
}

TEST(BridgeMessages, RepliesCarryTheIdAndTheResultTextUnchanged) {
  EXPECT_EQ(fw::gtk::bridge_reply("5", fw::InvokeReply{std::string(R"({"b":1,"a":2})")}),
            R"({"id":5,"ok":true,"result":{"b":1,"a":2}})");
  EXPECT_EQ(fw::gtk::bridge_reply("5", fw::InvokeReply{fw::RawPayload{{1, 2, 3}, {}}}), R"({"id":5,"ok":true,"raw":"AQID"})");
  EXPECT_EQ(fw::gtk::bridge_reply("6", fw::InvokeReply{fw::Rejection{"Fenster-Gate: \"x\""}}),
            R"({"id":6,"ok":false,"error":"Fenster-Gate: \"x\""})");
}

TEST(PageHeaders, DocumentsAndScriptsCarryThePolicy) {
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
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(250 + i);
    EXPECT_EQ(util::base64_decode(util::base64_encode(bytes)), bytes);
  }
  for (const char* bad : {"A", "AB=C", "A===", "AB CD", "AB==AB==", "ab-_"}) EXPECT_FALSE(util::base64_decode(bad)) << bad;
}

}  // namespace
