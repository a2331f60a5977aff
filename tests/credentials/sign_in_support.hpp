/*
 * Sends commands to a running application by window label and name, and hands each reply back as
 * one string, so a test compares either the value's JSON or "rejected: " with the error text. A
 * sign-in runs in a fixed order: `challenge()` yields state and challenge, `browser_code()` has
 * the stub record them and mail a code, and `exchange()` redeems that code with the same state.
 * `start()` can be called again within a test, and then the vault, the clock and the stub carry
 * over while the application's memory does not.
 */
#pragma once
// A running application with the sign-in and refresh commands, the stub service, a virtual
// clock, and the windows "main" and "chat-1" listening for "auth-session-changed".
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "core/app_state.hpp"
#include "core/command_table.hpp"
#include "credentials/auth_session_commands.hpp"
#include "credentials/service_client.hpp"
#include "credentials/sign_in.hpp"
#include "credentials/support.hpp"
#include "credentials/token_refresh.hpp"
#include "fw/fake_app.hpp"
#include "support/auth_stub.hpp"
#include "util/clock.hpp"
#include "util/json.hpp"
#include "util/random.hpp"

namespace testing_support {

class SignInApp : public VaultTest {
 protected:
  // Counted on the virtual clock, so a test reaches it with `clock.advance(kLimit)` and not by
  // waiting.
  static constexpr std::chrono::milliseconds kLimit{2000};

  ruva::util::VirtualClock clock;
  // Declared after `clock`, so it is destroyed first and never refers to a dead clock.
  ruva::util::ScopedClock use_clock{clock};
  AuthStub stub;
  std::shared_ptr<ruva::core::AppState> state = std::make_shared<ruva::core::AppState>();
  std::shared_ptr<ruva::credentials::ServiceAccess> access = std::make_shared<ruva::credentials::ServiceAccess>(
      ruva::credentials::ServiceAccessOptions{stub.base_url(), stub.ca_file(), kLimit});
  std::unique_ptr<RunningApp> running;

  void SetUp() override { start(); }
  void TearDown() override {
    running.reset();
    // The random source's failure setting outlives the fixture; left set, it would reach the next
    // test.
    ruva::util::fail_random_source_for_tests(std::nullopt);
  }

  // A fresh process over the same vault: new AppState, same service.
  void start() {
    // The old application ends before the new state exists, so two never run over the same vault
    // at once.
    running.reset();
    state = std::make_shared<ruva::core::AppState>();
    auto table = ruva::core::CommandTable::from_contract();
    ruva::credentials::register_auth_session_commands(*table);
    ruva::credentials::register_sign_in_commands(*table);
    ruva::credentials::register_token_refresh_commands(*table);
    // The handler keeps its own copy of `table` because it is called long after `start()` has
    // returned; the builder callback itself may capture by reference.
    running = std::make_unique<RunningApp>([&](ruva::fw::Builder& builder) {
      builder.manage(state, "AppState");
      builder.manage(access, "ServiceAccess");
      builder.invoke_handler(
          [table](ruva::fw::App& app, ruva::fw::Invocation& call) { return table->handle(app, call); });
    });
    ruva::fw::WindowConfig window;
    window.label = "chat-1";
    ASSERT_TRUE(running->app().create_window(window));
    running->listen("main", ruva::credentials::kAuthSessionChangedEvent);
    running->listen("chat-1", ruva::credentials::kAuthSessionChangedEvent);
  }

  std::string call(const std::string& command, const ruva::util::Json& args = ruva::util::Json::object(),
                   const std::string& label = "chat-1") {
    return answer(running->call(label, command, ruva::util::to_json_text(args)));
  }
  // For tests that must act while the command is still under way; `call()` would block them until
  // the reply.
  std::future<ruva::fw::InvokeReply> call_async(const std::string& command, const ruva::util::Json& args,
                                                const std::string& label = "chat-1") {
    return running->app().invoke_as(label, command, ruva::util::to_json_text(args));
  }
  static ruva::util::Json json(const std::string& text) { return ruva::util::Json::parse(text); }

  // Covers only the application started last, since `start()` replaces `running`.
  std::vector<std::string> session_events(const std::string& label) {
    std::vector<std::string> payloads;
    for (const auto& e : running->events_of(label))
      if (e.event == ruva::credentials::kAuthSessionChangedEvent) payloads.push_back(e.payload_json);
    return payloads;
  }

  struct Challenge {
    std::string challenge, state;
  };
  Challenge challenge() {
    auto got = call("auth_login_challenge");
    // Parsed without exceptions: a "rejected: ..." text is not JSON, comes out as a non-object and
    // is reported below with its wording.
    auto j = ruva::util::Json::parse(got, nullptr, false);
    if (!j.is_object()) {
      ADD_FAILURE() << got;
      return {};
    }
    return {j["challenge"], j["state"]};
  }
  // The browser's leg: the login request and the mailed code.
  std::string browser_code(const std::string& email, const Challenge& c) {
    EXPECT_EQ(stub.browser_login(email, c.state, c.challenge), 202);
    return stub.take_mail(email).value_or("<no mail>");
  }
  std::string exchange(const std::string& code, const std::string& state, const std::string& label = "chat-1") {
    return call("auth_exchange", {{"code", code}, {"state", state}}, label);
  }
  // A whole sign-in as `email`; answers what auth_exchange answered.
  std::string sign_in(const std::string& email) {
    auto c = challenge();
    return exchange(browser_code(email, c), c.state);
  }

  // A process-wide counter that `start()` does not reset, so tests compare it with an earlier
  // reading and not with a fixed number.
  static std::uint64_t generation() { return ruva::credentials::auth_session_generation().load(); }
  std::size_t pending_logins() { return (*state->pending_logins.lock())->size(); }
};

}  // namespace testing_support
