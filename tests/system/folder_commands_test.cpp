/*
 * Runs the folder and metadata commands through the program's own command table in a fake app,
 * with the Windows calls answered by SimWin and a temporary folder in place of the user's folders.
 * A test calls a command under a window label and gets one string back: JSON text on success, or
 * "rejected: " and the reason. What the command did is then read from SimWin's list of opened
 * targets, the fake's list of operations, or the disk. The app data commands also need a session
 * store registered beforehand.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "app/run.hpp"
#include "fw/desktop/dialogs.hpp"
#include "fw/fake_app.hpp"
#include "sessions/session_db.hpp"
#include "support/portable.hpp"
#include "system/diagnostics/setup.hpp"
#include "system/temp_folder.hpp"
#include "util/file.hpp"
#include "util/json.hpp"
#include "util/utf.hpp"
#include "util/wtf8.hpp"
#include "win32/sim/simwin.hpp"

using namespace ruva;

namespace fs = std::filesystem;

namespace {

// The whole answer of call() when the window gate refuses overlay-1, prefix included, so a test
// can compare a reply with it directly.
const std::string kOverlayRefused = "rejected: Fenster-Gate: overlay-1 darf diesen Command nicht aufrufen (AppOnly)";

// The commands as the program wires them: the shell through SimWin, the session store's folder.
class FolderCommands : public testing::Test {
 protected:
  // Members are destroyed in reverse order: the app goes first, while the temporary folder and
  // SimWin still exist. Moving `running` up would build the app before the simulated system is in
  // place.
  win32::sim::SimWin os;
  win32::ScopedApi use_os{os};
  testing_support::TempFolder folder;
  testing_support::RunningApp running{[](fw::Builder& builder) {
    builder.component(fw::dialog_component());
    // The table is built once, when the lambda is made, and the lambda's copy of the pointer keeps
    // it for later calls.
    builder.invoke_handler(
        [table = app::build_command_table()](fw::App& app, fw::Invocation& call) { return table->handle(app, call); });
  }};

  void SetUp() override { os.set_known_folder(win32::KnownFolder::RoamingAppData, (folder / "roaming").string()); }

  // Folds both kinds of reply into one string, so a single comparison covers the outcome and its
  // words. A successful reply stays JSON: a path arrives with its quotes and doubled backslashes,
  // and "null" is the answer of a command with nothing to say.
  std::string call(const std::string& command, const std::string& args = "{}", const std::string& label = "chat-1") {
    auto reply = running.call(label, command, args);
    if (auto* text = std::get_if<std::string>(&reply)) return *text;
    return "rejected: " + std::get<fw::Rejection>(reply).text;
  }
  std::string open_folder(const fs::path& path, const std::string& label = "chat-1") {
    // Going through Json escapes the path; pasted into the text by hand, a backslash in it would
    // break the arguments.
    return call("open_folder", util::to_json_text(util::Json{{"path", path.string()}}), label);
  }
  std::vector<std::u16string> opened() { return os.shell_opened(); }
  std::vector<std::string> dialogs_opened() {
    std::vector<std::string> picks;
    for (const auto& op : running.fake().operations())
      if (op.starts_with("pick")) picks.push_back(op);
    return picks;
  }
  // The database lies in its own folder beside `data`, so `data` is still absent after
  // registration, which the app data test relies on. A failed ASSERT leaves just this helper; the
  // calling test goes on.
  void register_session_store(const fs::path& data) {
    fs::create_directories(folder / "db");
    auto connection = sessions::open_session_file((folder / "db" / "sessions.db").string());
    ASSERT_TRUE(connection) << connection.error();
    running.app().manage(std::make_shared<sessions::SessionStore>(data, data / "attachments", std::move(*connection)));
  }
};

TEST_F(FolderCommands, MetadataHasSixKeysInOrderWithTheExecutablesPath) {
  os.set_executable_path(u"C:\\Program Files\\Ruva DI\\ruva-di.exe");
  // Comparing the whole text, not the parsed value, is what pins the order of the keys.
  EXPECT_EQ(call("app_metadata"), std::string(R"({"version":"0.0.0","build_date":")") +
                                      system::diagnostics::kBuildDate +
                                      R"(","executable":"C:\\Program Files\\Ruva DI\\ruva-di.exe",)"
                                      R"("distribution_channel":"direct","os":"windows","updater_enabled":false})");
  EXPECT_EQ(call("app_metadata", "{}", "overlay-1"), kOverlayRefused);
}

TEST_F(FolderCommands, TheUpdaterIsEnabledOnlyInABuildWithAReleaseKey) {
  // The updater's settings are part of the context an app is built from, so the fixture's app
  // cannot be switched over: each call builds a second app with its own config and asks that one.
  auto enabled = [](std::string config_json) {
    auto context = testing_support::context_with_main_window();
    context.config_json = std::move(config_json);
    testing_support::RunningApp app{[](fw::Builder& builder) {
                                      builder.invoke_handler([table = app::build_command_table()](
                                                                 fw::App& a, fw::Invocation& call) {
                                        return table->handle(a, call);
                                      });
                                    },
                                    {}, std::move(context)};
    auto reply = app.call("chat-1", "app_metadata", "{}");
    return util::parse_json(std::get<std::string>(reply)).value()["updater_enabled"];
  };
  EXPECT_EQ(enabled(R"({"updater": {"pubkey": "dW50cnVzdGVkIGNvbW1lbnQ6IGtleQpSV1FrZXkK"}})"), true);
  EXPECT_EQ(enabled(R"({"updater": {"pubkey": ""}})"), false);
}

TEST_F(FolderCommands, TheExecutablesPathIsReadWholeAndLossilyOrItsFailureAnswered) {
  auto executable = [&] { return util::parse_json(call("app_metadata")).value()["executable"].get<std::string>(); };
  EXPECT_EQ(executable(), testing_support::own_executable_path());  // SimWin answers the real one

  // 3 + 600 + 12 = 615 UTF-16 units, so the path comes out whole only if the read is repeated with
  // more room.
  const std::u16string deep = u"C:\\" + std::u16string(600, u'd') + u"\\ruva-di.exe";  // past the first buffer
  os.set_executable_path(deep);
  EXPECT_EQ(executable(), "C:\\" + std::string(600, 'd') + "\\ruva-di.exe");
  // D800 needs a low half after it and gets a full stop, so it becomes U+FFFD, the bytes EF BF BD.
  os.set_executable_path(std::u16string(u"C:\\bad") + char16_t(0xD800) + u".exe");
  EXPECT_EQ(executable(), "C:\\bad\xEF\xBF\xBD.exe");

  os.faults().fail(win32::sim::Op::GetModuleFileNameW, {.code = 5});
  EXPECT_EQ(call("app_metadata"), "rejected: Access is denied. (os error 5)");
}

TEST_F(FolderCommands, OpenFolderOpensOnlyAnExistingDirectoryFollowingLinks) {
  fs::create_directories(folder / "docs");
  testing_support::write_text(folder / "file.txt", "x");
  fs::create_directory_symlink(folder / "docs", folder / "link");
  // A file and a missing path get the same words, so the reply does not tell which of the two it
  // was.
  for (const auto& path : {folder / "file.txt", folder / "missing" / "deeper"})
    EXPECT_EQ(open_folder(path), "rejected: Folder does not exist.") << path;
  EXPECT_FALSE(fs::exists(folder / "missing"));  // nothing created
  EXPECT_TRUE(opened().empty());

  EXPECT_EQ(open_folder(folder / "docs"), "null");
  EXPECT_EQ(open_folder(folder / "link"), "null");
  // The directory check follows the link, but the shell is given the link's own path, not that of
  // its target.
  EXPECT_EQ(opened(), (std::vector<std::u16string>{util::utf8_to_utf16((folder / "docs").string()).value(),
                                                   util::utf8_to_utf16((folder / "link").string()).value()}));

  os.faults().fail(win32::sim::Op::ShellExecuteW, {.code = 2});
  EXPECT_EQ(open_folder(folder / "docs"), "rejected: The folder could not be opened: ShellExecuteW failed with code 2");
  // The path is read before the gate.
  EXPECT_EQ(open_folder(folder / "docs", "overlay-1"), kOverlayRefused);
  EXPECT_EQ(call("open_folder", "{}", "overlay-1"),
            "rejected: invalid args `path` for command `open_folder`: command open_folder missing required key path");
}

TEST_F(FolderCommands, ConfigFolderIsCreatedThenOpened) {
  const auto config = folder / "roaming" / running.app().context().identifier;
  ASSERT_FALSE(fs::exists(config));
  EXPECT_EQ(call("open_config_folder"), "null");
  EXPECT_TRUE(fs::is_directory(config));
  EXPECT_EQ(opened(), (std::vector<std::u16string>{util::utf8_to_utf16(config.string()).value()}));

  // A file where the roaming folder should be: the creation's failure.
  testing_support::write_text(folder / "blocked", "x");
  // The app's folder would have to be made below a regular file, which fails with 20, ENOTDIR on
  // Linux, before the shell is asked.
  os.set_known_folder(win32::KnownFolder::RoamingAppData, (folder / "blocked").string());
  EXPECT_EQ(call("open_config_folder"), "rejected: Not a directory (os error 20)");
  os.faults().fail(win32::sim::Op::SHGetKnownFolderPath, {.code = win32::kE_FAIL});
  EXPECT_EQ(call("open_config_folder"), "rejected: the known folder could not be resolved (HRESULT 0x80004005)");
  // Still the one target from the first call: neither failure got as far as opening something.
  EXPECT_EQ(opened().size(), 1u);
}

// Windows lets a folder's name hold a lone surrogate: the folder is made and opened by that name,
// and a page is given the name with U+FFFD in its place.
TEST_F(FolderCommands, AFolderNameWithALoneSurrogateIsOpenedByItselfAndShownWellFormed) {
  // ED B0 80 is the lone half DC00 in WTF-8; its three bytes become a single U+FFFD in the reply.
  // The literal is split because "b" would otherwise be read as a further digit of the \x80
  // escape.
  running.fake().set_pick_answer(fw::PickedPaths{{"C:\\a\xED\xB0\x80" "b"}});
  EXPECT_EQ(call("pick_folder"), "\"C:\\\\a\uFFFD" "b\"");

  const std::string separator(1, static_cast<char>(fs::path::preferred_separator));
  const std::string roaming = util::path_to_utf8(folder.path()) + separator + "ro\xED\xA0\xBD" "am";
  os.set_known_folder(win32::KnownFolder::RoamingAppData, roaming);
  std::error_code ec;
  // The overload with an error code does not throw, so a file system that refuses such a name
  // leads to the other expectation here instead of ending the test.
  if (!fs::create_directory(util::path_from_utf8(roaming), ec)) {
    // Wine keeps names as UTF-8 on its Unix file system and makes no such folder: a refusal in words.
    EXPECT_EQ(call("open_config_folder").rfind("rejected: ", 0), 0u);
    EXPECT_TRUE(opened().empty());
    return;
  }
  EXPECT_EQ(call("open_config_folder"), "null");
  // Joined as bytes, so the half D83D in `roaming` reaches wtf8_to_utf16 unchanged and the
  // expected target holds the half itself, not U+FFFD.
  const std::string config = roaming + separator + running.app().context().identifier;
  EXPECT_TRUE(fs::is_directory(util::path_from_utf8(config)));
  EXPECT_EQ(opened(), (std::vector<std::u16string>{util::wtf8_to_utf16(config)}));
}

TEST_F(FolderCommands, PickFolderAnswersThePathOrNullAndNoDialogForARefusedCaller) {
  running.fake().set_pick_answer(fw::PickedPaths{{"/home/u/Projects"}});
  EXPECT_EQ(call("pick_folder"), R"("/home/u/Projects")");
  running.fake().set_pick_answer(fw::PickedPaths{});
  EXPECT_EQ(call("pick_folder"), "null");  // cancelled
  running.fake().set_pick_answer(util::fail("no file dialog available"));
  EXPECT_EQ(call("pick_folder", "{}", "main"), "null");
  EXPECT_EQ(dialogs_opened(), (std::vector<std::string>(3, "pick folder")));

  // A refused caller gets the same "null" as a cancelled dialog, so the reply alone proves
  // nothing. The count staying at 3 shows that no dialog was asked for.
  EXPECT_EQ(call("pick_folder", "{}", "overlay-1"), "null");
  EXPECT_EQ(dialogs_opened().size(), 3u);
}

TEST_F(FolderCommands, AppDataFolderComesFromTheSessionStoreOnceItIsRegistered) {
  // Before the store is registered the state lookup refuses, ahead of the gate.
  const std::string missing = "rejected: The managed state `SessionStore` is not registered.";
  for (const char* command : {"get_app_data_path", "open_app_data_folder"}) {
    EXPECT_EQ(call(command), missing) << command;
    EXPECT_EQ(call(command, "{}", "overlay-1"), missing) << command;
  }

  const auto data = folder / "data";
  register_session_store(data);
  EXPECT_EQ(call("get_app_data_path"), util::to_json_text(util::Json(data.string())));
  EXPECT_FALSE(fs::exists(data));  // answered without touching the disk
  EXPECT_EQ(call("get_app_data_path", "{}", "overlay-1"), kOverlayRefused);

  EXPECT_EQ(call("open_app_data_folder"), "null");
  EXPECT_TRUE(fs::is_directory(data));
  EXPECT_EQ(opened(), (std::vector<std::u16string>{util::utf8_to_utf16(data.string()).value()}));
}

// The shell's call reaches a program on the host; when no program takes the target, every command
// that opens one says so (the opener's failure is the call's), and none waits on the event loop.
TEST_F(FolderCommands, EveryShellOpenAnswersTheHostOpenersFailureAwayFromTheEventLoop) {
  fs::create_directories(folder / "docs");
  register_session_store(folder / "data");
  std::vector<bool> on_loop;
  std::intptr_t answer = win32::kSE_ERR_NOASSOC;
  // The handler takes `answer` by reference, so the loop below can change the result between two
  // calls. ShellExecuteW reports success with a value above 32: 31, the code for no associated
  // program, is a failure and 42 is a success.
  os.set_shell_open_handler([&](const std::u16string&) {
    on_loop.push_back(running.app().on_main_thread());
    return answer;
  });
  struct Case {
    const char* command;
    std::string args;
    const char* prefix;
  } cases[] = {
      {"open_external_url", R"({"url":"mailto:team@example.org"})", "The link could not be opened: "},
      {"open_folder", util::to_json_text(util::Json{{"path", (folder / "docs").string()}}),
       "The folder could not be opened: "},
      {"open_config_folder", "{}", "The folder could not be opened: "},
      {"open_app_data_folder", "{}", "The folder could not be opened: "},
  };
  for (const auto& c : cases) {
    // Set again in each round, because the round before left 42 behind.
    answer = win32::kSE_ERR_NOASSOC;
    EXPECT_EQ(call(c.command, c.args), std::string("rejected: ") + c.prefix + "ShellExecuteW failed with code 31")
        << c.command;
    answer = 42;
    EXPECT_EQ(call(c.command, c.args), "null") << c.command;
  }
  // Four commands, each run once with a failure and once with a success, make eight opens.
  EXPECT_EQ(on_loop, std::vector<bool>(8, false));
}

}  // namespace
