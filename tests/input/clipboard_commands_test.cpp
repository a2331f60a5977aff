/*
 * Runs clipboard commands through a running app under the label of a chosen window, on a simulated
 * Windows, and compares the JSON text or the rejection that comes back. The simulation is
 * installed before the app starts, so the commands work on its clipboard. Where a test needs
 * content there, another program's window puts it there first.
 */
#include <gtest/gtest.h>

#include "app/run.hpp"
#include "fw/fake_app.hpp"
#include "win32/sim/simwin.hpp"

using namespace ruva;

namespace {

class ClipboardCommands : public testing::Test {
 protected:
  // The order counts: members are destroyed in reverse, so the app ends before the simulation that
  // it runs on.
  win32::sim::SimWin os;
  win32::ScopedApi use_os{os};
  testing_support::RunningApp running{[](fw::Builder& builder) {
    builder.invoke_handler(
        [table = app::build_command_table()](fw::App& app, fw::Invocation& call) { return table->handle(app, call); });
  }};

  // Folds both outcomes into one string, a rejection marked by its prefix, so that a test compares
  // either with one expectation.
  std::string call(const std::string& command, const std::string& args, const std::string& label) {
    auto reply = running.call(label, command, args);
    if (auto* text = std::get_if<std::string>(&reply)) return *text;
    return "rejected: " + std::get<fw::Rejection>(reply).text;
  }
};

TEST_F(ClipboardCommands, CopyTextNativeIsGatedThenRefusedOnThisPlatform) {
  EXPECT_EQ(call("copy_text_native", R"({"text":"hello"})", "overlay-1"),
            "rejected: Fenster-Gate: overlay-1 darf diesen Command nicht aufrufen (AppOnly)");
  EXPECT_EQ(call("copy_text_native", R"({"text":"hello"})", "chat-1"),
            "rejected: Native clipboard routing is not enabled on this platform.");
  // This window may not call the command at all, yet the missing key is what it hears of: the
  // arguments are read before the gate is asked.
  EXPECT_EQ(call("copy_text_native", "{}", "overlay-1"),
            "rejected: invalid args `text` for command `copy_text_native`: command copy_text_native missing "
            "required key text");
  EXPECT_TRUE(os.clipboard_content().empty());  // nothing was written
}

TEST_F(ClipboardCommands, ReadClipboardTextAnswersTheNormalisedTextOrNull) {
  const win32::HWND user_app = os.add_window({.process_id = 4321, .class_name = u"UserApp"});
  EXPECT_EQ(call("read_clipboard_text", "{}", "chat-1"), "null");  // empty clipboard
  // UTF-16LE with its zero unit, as the user's program puts it there.
  std::vector<std::uint8_t> bytes;
  // Low byte first: U+00E9 goes in as E9 00.
  for (char16_t unit : std::u16string(u"\r\n  h\u00e9llo \n")) {
    bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  bytes.insert(bytes.end(), {0, 0});
  os.copy_as_other_program({.owner = user_app, .items = {{win32::kCF_UNICODETEXT, bytes}}});
  // The line ends at both edges are gone while the spaces stay, and the answer is a quoted JSON
  // string.
  EXPECT_EQ(call("read_clipboard_text", "{}", "main"), "\"  h\u00e9llo \"");
  EXPECT_EQ(call("read_clipboard_text", "{}", "overlay-1"),
            "rejected: Fenster-Gate: overlay-1 darf diesen Command nicht aufrufen (AppOnly)");
}

TEST_F(ClipboardCommands, ReadClipboardImageFindsNoImageOnThisPlatform) {
  const win32::HWND user_app = os.add_window({.process_id = 4321, .class_name = u"UserApp"});
  os.copy_as_other_program({.owner = user_app, .items = {{win32::kCF_DIB, std::vector<std::uint8_t>(64, 1)}}});
  EXPECT_EQ(call("read_clipboard_image", "{}", "chat-1"), "null");
}

}  // namespace
