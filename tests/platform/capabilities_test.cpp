#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fw/fake_app.hpp"
#include "input/support.hpp"
#include "system/capabilities/capability_commands.hpp"
#include "util/panic.hpp"
#include "win32/sim/simwin.hpp"

using namespace ruva;
using namespace ruva::system::capabilities;

namespace {

const std::string kWindowsReport =
    R"({"clipboardWriteOwner":"webview","selectedText":true,"selectedFiles":true,"systemScreenshot":true,)"
    R"("applyText":true,"handoffAutoPaste":false,"startup":true,"systemColors":true,"openFolder":true,)"
    R"("handoffPrepare":false,"overlayScreenshot":true,"primaryModifier":"ctrl","nativeWindowDecorations":false,)"
    R"("globalShortcutsState":{"state":"active"},"alwaysOnTopReliable":true,)"
    R"("defaultShortcuts":{"context":"Alt+1","focusLast":"Alt+Shift+1","blank":"Alt+2"},)"
    R"("screenshotMethodDefault":"system","fileSelectionMethodDefault":"shell","cosmicScreenshot":false,)"
    R"("shortcutMethods":{"portal":{"available":false,"experimental":false,"reason":null},)"
    R"("x11":{"available":false,"experimental":false,"reason":null},)"
    R"("desktop":{"available":false,"experimental":false,"reason":null}},)"
    R"("shortcutRetryPending":false,"desktopEnvironment":"unknown",)"
    R"("insertMethods":["auto","paste_ctrl_v","paste_ctrl_shift_v","paste_shift_insert","send_input"],)"
    R"("trayIconShown":true})";

const std::string kUndeterminedReport =
    R"({"clipboardWriteOwner":"webview","selectedText":false,"selectedFiles":false,"systemScreenshot":false,)"
    R"("applyText":false,"handoffAutoPaste":false,"startup":false,"systemColors":false,"openFolder":false,)"
    R"("handoffPrepare":false,"overlayScreenshot":false,"primaryModifier":"ctrl","nativeWindowDecorations":false,)"
    R"("globalShortcutsState":{"state":"unavailable","reason":"Plattform-Fähigkeiten wurden noch nicht ermittelt."},)"
    R"("alwaysOnTopReliable":false,"defaultShortcuts":{"context":"","focusLast":"","blank":""},)"
    R"("screenshotMethodDefault":"system","fileSelectionMethodDefault":"clipboard","cosmicScreenshot":false,)"
    R"("shortcutMethods":{"portal":{"available":false,"experimental":false,"reason":null},)"
    R"("x11":{"available":false,"experimental":false,"reason":null},)"
    R"("desktop":{"available":false,"experimental":false,"reason":null}},)"
    R"("shortcutRetryPending":false,"desktopEnvironment":"unknown","insertMethods":[],"trayIconShown":false})";

const std::string kNoSettings = "Permission settings are not available on this platform.";

std::string answer(const fw::InvokeReply& reply) {
  if (auto* text = std::get_if<fw::Rejection>(&reply)) return "rejected: " + text->text;
  if (auto* json = std::get_if<std::string>(&reply)) return *json;
  return "<raw>";
}

// Order-insensitive form, for records whose field keys are sorted.
nlohmann::json plain(const std::string& text) { return nlohmann::json::parse(text); }

// A probe that fails inside its task.
class BrokenProbe : public platform::WindowsPlatform {
 public:
  CapabilityProbe capability_snapshot() const override { util::panic("the probe broke"); }
};

class CapabilityCommands : public testing::Test {
 protected:
  win32::sim::SimWin os;
  win32::ScopedApi use_os{os};
  // Each test's records are told apart by the records counted before it ran.
  std::size_t probed_before = records_with("platform capabilities").size();
  std::size_t failed_before = records_with("capability probe task failed").size();

  static std::unique_ptr<testing_support::RunningApp> start_app(const platform::Platform& platform) {
    auto table = core::CommandTable::from_contract();
    register_capability_commands(*table, platform);
    return std::make_unique<testing_support::RunningApp>([table](fw::Builder& builder) {
      builder.invoke_handler([table](fw::App& app, fw::Invocation& call) { return table->handle(app, call); });
    });
  }

  static std::vector<util::Json> records_with(const std::string& message) {
    std::vector<util::Json> found;
    for (const auto& text : testing_support::diagnostics_records(message)) found.push_back(util::parse_json(text).value());
    return found;
  }
  std::vector<util::Json> new_probe_records() const {
    auto all = records_with("platform capabilities");
    return {all.begin() + static_cast<std::ptrdiff_t>(probed_before), all.end()};
  }
  std::vector<util::Json> new_failure_records() const {
    auto all = records_with("capability probe task failed");
    return {all.begin() + static_cast<std::ptrdiff_t>(failed_before), all.end()};
  }
};

TEST(CapabilityReports, EqualTheirGoldenTexts) {
  EXPECT_EQ(util::to_json_text(to_json(capability_report())), kWindowsReport);
  EXPECT_EQ(util::to_json_text(to_json(undetermined_capabilities())), kUndeterminedReport);
  // The dispatcher answers a refused caller the contract's copy: the two must not drift apart.
  auto table = core::CommandTable::from_contract();
  EXPECT_EQ(util::to_json_text(*table->find("platform_capabilities")->neutral_result), kUndeterminedReport);
}

TEST(CapabilityReports, LimitedShortcutsAndAMethodReasonAreWritten) {
  PlatformCapabilities report = capability_report();
  report.global_shortcuts_state = {GlobalShortcutsState::State::Limited, "only some"};
  report.shortcut_methods.portal = {true, true, "needs a portal"};
  util::Json json = to_json(report);
  EXPECT_EQ(util::to_json_text(json["globalShortcutsState"]), R"({"state":"limited","reason":"only some"})");
  EXPECT_EQ(util::to_json_text(json["shortcutMethods"]["portal"]),
            R"({"available":true,"experimental":true,"reason":"needs a portal"})");
}

TEST_F(CapabilityCommands, AnAppWindowGetsTheReportAndOneRecordWithBothObjects) {
  auto running = start_app(platform::platform_object());
  for (const char* label : {"main", "chat-1"}) EXPECT_EQ(answer(running->call(label, "platform_capabilities", "{}")), kWindowsReport);
  auto records = new_probe_records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["category"], "capabilities");
  EXPECT_EQ(records[0]["level"], "info");
  EXPECT_EQ(records[0]["module"], "system");
  EXPECT_EQ(plain(util::to_json_text(records[0]["fields"]["capabilities"])), plain(kWindowsReport));
  EXPECT_EQ(util::to_json_text(records[0]["fields"]["disabledReasons"]), "{}");
}

TEST_F(CapabilityCommands, AnOverlayGetsTheUndeterminedReportAndNothingIsLogged) {
  auto running = start_app(platform::platform_object());
  EXPECT_EQ(answer(running->call("overlay-1", "platform_capabilities", "{}")), kUndeterminedReport);
  EXPECT_TRUE(new_probe_records().empty());
  EXPECT_TRUE(new_failure_records().empty());
}

TEST_F(CapabilityCommands, AFailedProbeIsLoggedAndAnsweredTheUndeterminedReport) {
  const BrokenProbe broken;
  auto running = start_app(broken);
  EXPECT_EQ(answer(running->call("main", "platform_capabilities", "{}")), kUndeterminedReport);
  EXPECT_TRUE(new_probe_records().empty());
  auto records = new_failure_records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["level"], "error");
  EXPECT_EQ(records[0]["category"], "capabilities");
  const std::string source = records[0]["fields"]["source"].get<std::string>();
  EXPECT_TRUE(source.starts_with("platform_capabilities: task ") && source.ends_with(" panicked")) << source;
}

TEST_F(CapabilityCommands, PermissionSettingsAreRefusedAfterTheArgumentsAndTheGate) {
  auto running = start_app(platform::platform_object());
  const std::string expected_kinds = "one of `accessibility`, `screenRecording`, `automation`";
  struct Case {
    const char* label;
    const char* args;
    std::string expected;
  };
  const Case cases[] = {
      {"main", R"({"kind":"automation"})", "rejected: " + kNoSettings},
      {"chat-3", R"({"kind":"screenRecording"})", "rejected: " + kNoSettings},
      {"overlay-1", R"({"kind":"automation"})",
       "rejected: Fenster-Gate: overlay-1 darf diesen Command nicht aufrufen (AppOnly)"},
      {"main", R"({"kind":"camera"})",
       "rejected: " + core::argument_error("open_permission_settings", "kind",
                                           "unknown variant `camera`, expected " + expected_kinds)},
      {"overlay-1", R"({"kind":"camera"})",
       "rejected: " + core::argument_error("open_permission_settings", "kind",
                                           "unknown variant `camera`, expected " + expected_kinds)},
      {"main", R"({"kind":{"automation":true}})",
       "rejected: " + core::argument_error("open_permission_settings", "kind",
                                           "invalid type: map, expected " + expected_kinds)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(answer(running->call(c.label, "open_permission_settings", c.args)), c.expected) << c.label << c.args;
}

TEST_F(CapabilityCommands, TheChangeEventCarriesTheReportToEveryWindow) {
  auto running = start_app(platform::platform_object());
  running->listen("main", "platform-capabilities-changed");
  ASSERT_TRUE(emit_platform_capabilities_changed(running->app(), capability_report()));
  auto events = running->events_of("main");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, "platform-capabilities-changed");
  EXPECT_EQ(events[0].payload_json, kWindowsReport);
}

}  // namespace
