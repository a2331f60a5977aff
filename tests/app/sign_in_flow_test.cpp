// The sign-in as the pages drive it: the challenge, the browser's login at the service, the
// callback link through the deep-link road, the exchange, and a token refresh.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/launch.hpp"
#include "app/windows_harness.hpp"
#include "credentials/auth_session_commands.hpp"
#include "credentials/credential_store.hpp"
#include "credentials/service_client.hpp"
#include "support/auth_stub.hpp"
#include "util/clock.hpp"
#include "util/json.hpp"
#include "util/utf.hpp"

using namespace ruva;

namespace {

// The value of `name` in the link's query (the stub's codes and states need no decoding).
std::string query_value(const std::string& link, const std::string& name) {
  // Without a question mark find gives npos, and adding 1 wraps to 0, so the whole link is
  // searched.
  auto query = link.substr(link.find('?') + 1);
  // Walks the pairs between the ampersands. For "code=abc&state=xyz" and the name "state", the
  // first pair ends at 8, the search goes on at 9, and "state=xyz" yields "xyz". After the last
  // pair `at` is size + 1, which ends the loop.
  for (std::size_t at = 0; at <= query.size();) {
    auto end = query.find('&', at);
    if (end == std::string::npos) end = query.size();
    auto pair = query.substr(at, end - at);
    // The equals sign belongs to the comparison, so a longer name that begins with the same
    // letters does not match.
    if (pair.starts_with(name + "=")) return pair.substr(name.size() + 1);
    at = end + 1;
  }
  return "<missing>";
}

// A rejection gets a prefix that is no JSON, so a test that parses the reply fails there and does
// not take the error for an answer.
std::string text_of(const fw::InvokeReply& reply) {
  if (auto* text = std::get_if<std::string>(&reply)) return *text;
  if (auto* rejection = std::get_if<fw::Rejection>(&reply)) return "rejected: " + rejection->text;
  return "<raw>";
}

TEST(SignInFlow, TheCallbackLinkReachesTheExchangeAndTheSessionIsStored) {
  // Installed before the harness and not advanced in this test, so no time passes between the two
  // refreshes at the end.
  util::VirtualClock clock;
  util::ScopedClock use_clock(clock);
  testing_support::AuthStub stub;
  auto access = std::make_shared<credentials::ServiceAccess>(
      credentials::ServiceAccessOptions{stub.base_url(), stub.ca_file(), std::chrono::milliseconds(2000)});
  // Registers access to the local stub while the program is being built, so the commands talk to
  // it.
  testing_support::WindowsHarness h({.prepare = [&](fw::Builder& b) { b.manage(access, "ServiceAccess"); }});
  fw::WindowConfig chat;
  chat.label = "chat-1";
  ASSERT_TRUE(h.app().create_window(chat));
  // Both windows listen to both events, so the test can also show that a window was not told.
  for (const char* label : {"main", "chat-1"}) {
    h.running.listen(label, app::kDeepLinkOpenedEvent);
    h.running.listen(label, credentials::kAuthSessionChangedEvent);
  }
  auto call = [&](const std::string& command, const util::Json& args) {
    return text_of(h.running.call("chat-1", command, util::to_json_text(args)));
  };
  auto events = [&](const std::string& label, const std::string& name) {
    std::vector<std::string> payloads;
    for (const auto& e : h.running.events_of(label))
      if (e.event == name) payloads.push_back(e.payload_json);
    return payloads;
  };

  auto challenge = util::Json::parse(call("auth_login_challenge", util::Json::object()));
  const std::string state = challenge["state"];
  ASSERT_EQ(stub.browser_login("ada@example.com", state, challenge["challenge"]), 202);
  auto code = stub.take_mail("ada@example.com");
  ASSERT_TRUE(code);

  const std::string link = "ruvadi://auth/callback?code=" + *code + "&state=" + state;
  // The listener takes the links as the text of a JSON array and passes the same text on in its
  // event. The link is also kept as pending, and the page fetches it with the command below.
  app::deep_link_listener(h.app(), util::to_json_text(util::Json::array({link})));
  EXPECT_EQ(events("chat-1", app::kDeepLinkOpenedEvent), std::vector<std::string>{util::to_json_text(util::Json::array({link}))});
  auto taken = util::Json::parse(call("take_pending_deep_links", util::Json::object()));
  ASSERT_EQ(taken.size(), 1u);
  const std::string delivered = taken[0];

  // Read right before the exchange, so the difference of 1 belongs to the exchange alone.
  auto generation = credentials::auth_session_generation().load();
  auto answer = util::Json::parse(
      call("auth_exchange", {{"code", query_value(delivered, "code")}, {"state", query_value(delivered, "state")}}));
  EXPECT_EQ(answer["ok"], true) << answer;
  EXPECT_EQ(answer["email"], "ada@example.com");
  EXPECT_EQ(credentials::auth_session_generation().load(), generation + 1);
  auto stored = h.os.credential(*util::utf8_to_utf16("auth:session." + std::string(credentials::CREDENTIAL_SERVICE)));
  ASSERT_TRUE(stored);
  // The blob holds UTF-16 with the low byte first, so two bytes make one unit: 0x7B and 0x00
  // become 0x007B, an opening brace.
  std::u16string units(stored->CredentialBlob.size() / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); ++i)
    units[i] = static_cast<char16_t>(stored->CredentialBlob[2 * i] | (stored->CredentialBlob[2 * i + 1] << 8));
  EXPECT_EQ(util::utf16_to_utf8_lossy(units),
            R"({"email":"ada@example.com","refresh_token":"rt-s3cr3t-1","sub":"sub-ada@example.com"})");
  // The main window hears of the change, while the chat window that made the call gets no event
  // and has the reply instead.
  EXPECT_EQ(events("main", credentials::kAuthSessionChangedEvent), std::vector<std::string>{"true"});
  EXPECT_TRUE(events("chat-1", credentials::kAuthSessionChangedEvent).empty());

  // Both calls return the same access token and the stub counts one request, so the second was
  // answered without asking the service again.
  auto first = util::Json::parse(call("auth_refresh", util::Json::object()));
  auto second = util::Json::parse(call("auth_refresh", util::Json::object()));
  EXPECT_EQ(first["ok"], true);
  EXPECT_EQ(second["accessToken"], first["accessToken"]);
  EXPECT_EQ(stub.refresh_requests(), 1);
}

}  // namespace
