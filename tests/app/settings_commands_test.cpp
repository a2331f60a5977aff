/*
 * Sends single commands through the command table and checks their answers and side effects: the
 * settings broadcast, opening external links and the one-time migration notice. call() turns a
 * reply into plain text, with refusals marked by a prefix, so that most checks are string
 * comparisons. Effects are read from the running app's recorded events, the simulated shell and a
 * temporary roaming folder.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/app_state.hpp"
#include "app/run.hpp"
#include "fw/fake_app.hpp"
#include "util/utf.hpp"
#include "win32/sim/simwin.hpp"

using namespace ruva;

namespace fs = std::filesystem;

namespace {

class AppCommands : public testing::Test {
 protected:
  // The member order matters: the simulator and its scope are built before the running app and
  // destroyed after it, so the app never outlives the system it calls.
  win32::sim::SimWin os;
  win32::ScopedApi use_os{os};
  fs::path roaming = fs::temp_directory_path() / ("ruva-app-" + std::to_string(::getpid()));
  testing_support::RunningApp running;
  std::shared_ptr<const core::CommandTable> table = app::build_command_table();

  void SetUp() override {
    fs::create_directories(roaming);
    os.set_known_folder(win32::KnownFolder::RoamingAppData, roaming.string());
  }
  // Runs before the members are destroyed, so the folder goes while the app still exists.
  void TearDown() override { fs::remove_all(roaming); }

  // Hands the invocation straight to the table and blocks until the responder is used, so a
  // command that never answers hangs the test. The promise is shared because the responder keeps
  // its own hold on it. A reply that is neither text nor a rejection makes std::get throw.
  std::string call(const std::string& command, const std::string& args, const std::string& label = "chat-1") {
    auto promise = std::make_shared<std::promise<fw::InvokeReply>>();
    auto future = promise->get_future();
    fw::Invocation inv{label, command, args,
                       fw::Responder([promise](fw::InvokeReply r) { promise->set_value(std::move(r)); })};
    table->handle(running.app(), inv);
    auto reply = future.get();
    if (auto* text = std::get_if<std::string>(&reply)) return *text;
    return "rejected: " + std::get<fw::Rejection>(reply).text;
  }
};

// A payload of exactly `size` bytes of compact JSON: {"general":"xxxx..."}.
std::string payload_of_size(std::size_t size) {
  // The frame takes 12 + 2 = 14 bytes, so a size of 524,288 gets 524,274 letters. A size below 14
  // would wrap round in the unsigned subtraction.
  std::string head = R"({"general":")", tail = R"("})";
  return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

// The limit is inclusive: 512 * 1024 = 524,288 bytes pass and one more is refused. Group names are
// case-sensitive, and an empty object is a valid payload.
TEST_F(AppCommands, SettingsBroadcastChecksThePayloadWhole) {
  struct Case {
    std::string payload;
    std::string answer;
  } cases[] = {
      {"[]", "rejected: Payload muss ein Objekt sein"},
      {R"("x")", "rejected: Payload muss ein Objekt sein"},
      {R"({"general":{},"theme":1})", "rejected: Payload enthält unbekannte Top-Level-Gruppen"},
      {R"({"General":{}})", "rejected: Payload enthält unbekannte Top-Level-Gruppen"},
      {payload_of_size(524'289), "rejected: Payload ist zu groß"},
      {"{}", "null"},
      {payload_of_size(524'288), "null"},
  };
  // Listening starts before the first call, as the events are counted from here on.
  running.listen("main", "settings-changed");
  for (const auto& c : cases)
    EXPECT_EQ(call("emit_settings_changed", R"({"payload":)" + c.payload + "}"), c.answer) << c.payload.substr(0, 40);

  auto received = running.events_of("main");
  ASSERT_EQ(received.size(), 2u);  // only the two accepted payloads
  EXPECT_EQ(received[0].event, "settings-changed");
  EXPECT_EQ(received[0].payload_json, "{}");
  EXPECT_EQ(received[1].payload_json.size(), 524'288u);

  // Key order is the caller's.
  EXPECT_EQ(call("emit_settings_changed", R"({"payload":{"revision":3,"general":{"b":1,"a":2},"version":1}})"), "null");
  EXPECT_EQ(running.events_of("main").back().payload_json, R"({"revision":3,"general":{"b":1,"a":2},"version":1})");
}

TEST_F(AppCommands, ExternalLinksOpenOnlyForWebAndMailSchemes) {
  struct Case {
    const char* url;
    const char* opened;  // nullptr: refused
  } cases[] = {
      {"  https://example.org/a?b=1 \n", "https://example.org/a?b=1"},
      {"\u00A0http://localhost:8080\u3000", "http://localhost:8080"},
      {"mailto:team@example.org", "mailto:team@example.org"},
      {"http://", "http://"},
      {"HTTPS://example.org", nullptr},
      {"ftp://example.org", nullptr},
      {"file:///etc/passwd", nullptr},
      {"   ", nullptr},
      {"https:/", nullptr},
  };
  std::vector<std::u16string> expected;
  for (const auto& c : cases) {
    auto answer = call("open_external_url", util::to_json_text(util::Json{{"url", c.url}}));
    if (c.opened) {
      EXPECT_EQ(answer, "null") << c.url;
      expected.push_back(util::utf8_to_utf16(c.opened).value());
    } else {
      EXPECT_EQ(answer, "rejected: Only http://, https:// and mailto: links can be opened.") << c.url;
    }
  }
  // Comparing the whole list also proves that no refused link reached the shell and that each
  // accepted one was opened once, already trimmed.
  EXPECT_EQ(os.shell_opened(), expected);

  os.faults().fail(win32::sim::Op::ShellExecuteW, {.code = 2});
  EXPECT_EQ(call("open_external_url", R"({"url":"https://example.org"})"),
            "rejected: The link could not be opened: ShellExecuteW failed with code 2");
}

TEST_F(AppCommands, StoreMigrationMarkerIsReportedOnce) {
  auto folder = roaming / running.app().context().identifier;
  fs::create_directories(folder);
  // The temporary stream closes at the end of this statement, so the file is complete and no
  // longer open when the command deletes it. Its content does not matter, only that it exists.
  std::ofstream(folder / ".store-migration-notice") << "anything";
  EXPECT_EQ(call("take_store_migration_notice", "{}"), "true");
  EXPECT_FALSE(fs::exists(folder / ".store-migration-notice"));
  EXPECT_EQ(call("take_store_migration_notice", "{}"), "false");

  // A folder that cannot be resolved is reported as an error and not as "false", which would mean
  // that there is no notice.
  os.faults().fail(win32::sim::Op::SHGetKnownFolderPath, {.code = win32::kE_FAIL});
  EXPECT_EQ(call("take_store_migration_notice", "{}"),
            "rejected: the known folder could not be resolved (HRESULT 0x80004005)");
}

}  // namespace
