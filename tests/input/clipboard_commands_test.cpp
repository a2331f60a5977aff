#include <gtest/gtest.h>

#include "app/run.hpp"
#include "fw/fake_app.hpp"
#include "win32/sim/simwin.hpp"

using namespace ruva;

namespace {

class ClipboardCommands : public testing::Test {
 protected:
  win32::sim::SimWin os;
  win32::ScopedApi use_os{os};
  testing_support::RunningApp running{[](fw::Builder& builder) {
    builder.invoke_handler(
        [table = app::build_command_table()](fw::App& app, fw::Invocation& call) { return table->handle(app, call); });
  }};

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
  EXPECT_EQ(call("copy_text_native", "{}", "overlay-1"),
            "rejected: invalid args `text` for command `copy_text_native`: command copy_text_native missing "
            "required key text");
  EXPECT_TRUE(os.clipboard_content().empty());  // nothing was written
}

}  // namespace
