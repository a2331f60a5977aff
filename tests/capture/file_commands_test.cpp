/*
 * Checks how files and clipboard content reach a chat window: the bounded file read and the name
 * and type helpers on their own, then the commands through a fake app. Commands that offer files
 * answer with paths and a ticket, and read_ticketed later redeems one path of a ticket for its
 * bytes, so tests watch the ticket table in the shared AppState to see what was released or spent.
 * Timings are checked through the records in one log file that the tests share.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>

#include "capture/command_timer.hpp"
#include "capture/file_commands.hpp"
#include "capture/file_read.hpp"
#include "capture/read_tickets.hpp"
#include "core/app_state.hpp"
#include "fw/desktop/dialogs.hpp"
#include "fw/fake_app.hpp"
#include "fw/config/store.hpp"
#include "system/diagnostics/logger.hpp"
#include "system/settings_store.hpp"
#include "system/temp_folder.hpp"
#include "support/portable.hpp"
#include "util/clock.hpp"
#include "util/os_error.hpp"

using namespace ruva;

namespace {

namespace diagnostics = system::diagnostics;
using testing_support::TempFolder;

// The program's one logger, switched on down to debug, appending without a writer thread.
class DiagnosticsLog : public testing::Environment {
 public:
  // Successful commands are timed at debug level, so with a higher maximum the tests that count
  // those records would find none.
  void SetUp() override {
    folder_ = std::make_unique<TempFolder>();
    auto logger = std::make_shared<diagnostics::DiagnosticsLogger>(path());
    logger->enabled = true;
    logger->max_level = diagnostics::LogLevel::Debug;
    diagnostics::logger_slot().init(logger);
  }
  std::filesystem::path path() const { return folder_->path() / "diagnostics.ndjson"; }

 private:
  std::unique_ptr<TempFolder> folder_;
};
// Registered while globals are initialised, so googletest runs SetUp before the first test. The
// framework owns and deletes the object; this pointer merely borrows it to reach the log's path.
auto* const log_environment = static_cast<DiagnosticsLog*>(testing::AddGlobalTestEnvironment(new DiagnosticsLog));

// The records with `message` logged so far.
std::vector<nlohmann::json> records_of(const std::string& message) {
  // The log holds one JSON object per line and is read afresh at each call. Records from other
  // tests stay in it, so callers compare counts from before and after an action or look at the
  // last record.
  std::vector<nlohmann::json> found;
  for (const auto& line : testing_support::lines_of(testing_support::read_text(log_environment->path()))) {
    auto record = nlohmann::json::parse(line);
    if (record["message"] == message) found.push_back(record);
  }
  return found;
}

void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  // The temporary stream closes at the end of the statement, so the bytes are in the file before
  // the caller reads it.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A file of `size` zero bytes that takes no disk space.
void write_sparse(const std::filesystem::path& path, std::uint64_t size) {
  // resize_file changes the length of a file that exists, so an empty one has to be created first.
  std::ofstream(path, std::ios::binary | std::ios::trunc).close();
  std::filesystem::resize_file(path, size);
}

// Turns any reply into one comparable string. The prefix keeps a rejection apart from a JSON
// answer with the same text, and raw bytes become a marker because tests that care about them
// inspect the payload directly.
std::string answer(const fw::InvokeReply& reply) {
  if (auto* text = std::get_if<fw::Rejection>(&reply)) return "rejected: " + text->text;
  if (auto* json = std::get_if<std::string>(&reply)) return *json;
  return "<raw>";
}

// Not every gated command answers a refused caller this way: pick_files and read_clipboard_files
// answer null instead, as their tests below show.
const std::string kOverlayRefused = "rejected: Fenster-Gate: overlay-1 darf diesen Command nicht aufrufen (AppOnly)";

TEST(FileRead, ReadsUpToTheLimitAndRefusesAFileLongerThanIt) {
  TempFolder folder;
  write_bytes(folder / "ten.bin", "0123456789");
  auto whole = capture::read_file_checked((folder / "ten.bin").string(), 10);
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(std::string(whole->begin(), whole->end()), "0123456789");
  // The limit is inclusive: ten bytes pass with a limit of 10 and fail with 9.
  auto over = capture::read_file_checked((folder / "ten.bin").string(), 9);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "File changed or exceeded the read limit.");
  // A limit of 0 does not mean unlimited; the ten bytes are refused here as well.
  auto empty = capture::read_file_checked((folder / "ten.bin").string(), 0);
  ASSERT_FALSE(empty);

  // What was in the buffer before stays, whether the read succeeds or not.
  std::vector<std::uint8_t> body{'h', 'd'};
  // Ten bytes exceed the limit of 3, and the buffer must not keep the first three of them: it ends
  // as "hd", exactly as it began.
  ASSERT_FALSE(capture::append_file_checked((folder / "ten.bin").string(), 3, body));
  EXPECT_EQ(body, (std::vector<std::uint8_t>{'h', 'd'}));
  ASSERT_TRUE(capture::append_file_checked((folder / "ten.bin").string(), 10, body));
  EXPECT_EQ(std::string(body.begin(), body.end()), "hd0123456789");
}

TEST(FileRead, OpenAndReadFailuresAnswerTheSystemsDescription) {
  TempFolder folder;
  // The third path has a NUL byte in its middle. System calls take NUL-terminated names and would
  // stop after "a", so the read has to answer an invalid argument instead of reporting on that
  // shorter path. Its text is written out because it is the same on both systems.
  const std::pair<std::string, std::string> cases[] = {
      // The system's own words: "No such file or directory (os error 2)" and "Is a directory (os error 21)"
      // on Linux, "File not found (os error 2)" and "Access denied (os error 5)" on Windows.
      {(folder / "missing.txt").string(), util::os_error_text(std::error_code(2, std::system_category()))},
      {folder.path().string(), util::os_error_text(testing_support::folder_read_as_file())},
      {(folder / "a").string() + std::string(1, '\0') + "b", "Invalid argument (os error 22)"},
  };
  for (const auto& [path, text] : cases) {
    auto read = capture::read_file_checked(path, 100);
    ASSERT_FALSE(read) << path;
    EXPECT_EQ(read.error(), text);
  }
}

TEST(FileRead, MimeTypeByTheNamesLastExtensionIgnoringCase) {
  // What follows the last dot decides: archive.tar.gz is looked up as "gz", which falls back to
  // the general type. In "..md" the last dot is not the first character, so "md" does count as an
  // extension.
  const std::pair<const char*, const char*> cases[] = {
      {"photo.JPG", "image/jpeg"},
      {"REPORT.PDF", "application/pdf"},
      {"notes.PS1", "text/plain"},
      {"archive.tar.gz", "application/octet-stream"},
      {"Makefile", "application/octet-stream"},
      {".md", "application/octet-stream"},  // a name that starts with its only dot has no extension
      {"..md", "text/markdown"},
      {"trailing.", "application/octet-stream"},
      {"anim.apng", "image/png"},
      {"map.Pbm", "image/x-portable-anymap"},
      {"texture.dds", "image/vnd-ms.dds"},
      {"table.csv", "text/csv"},
      {"page.HTM", "text/html"},
  };
  for (const auto& [name, mime] : cases) EXPECT_EQ(capture::mime_for_extension(name), mime) << name;
}

TEST(FileRead, FinalComponentIsValidUtf8AlsoWhenThePathHasNoName) {
  // Both kinds of slash separate, on either system. A last part of "." or ".." counts as no name.
  // In the last case \xC3 opens a two-byte sequence that "(" cannot complete, so \xC3 alone is
  // replaced and "(" stays.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"C:\\Users\\u\\Bild.png", "Bild.png"},
      {"/home/u/notes.txt", "notes.txt"},
      {"plain", "plain"},
      {"/tmp/\xFF.png", "\xEF\xBF\xBD.png"},
      // Without a name after the last separator the whole path stands in, invalid bytes replaced too.
      {"/home/u/dir/", "/home/u/dir/"},
      {"a/..", "a/.."},
      {"\xFF/", "\xEF\xBF\xBD/"},
      {"C:\\\xC3(\\.", "C:\\\xEF\xBF\xBD(\\."},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(capture::final_component(path), name) << path;
}

// Runs the file commands in a fake app on a virtual clock. Member order matters: the app is
// declared last because its setup uses the members above it, and so it is also destroyed before
// them.
class FileCommands : public testing::Test {
 protected:
  util::VirtualClock clock;
  util::ScopedClock use_clock{clock};
  TempFolder folder;
  std::shared_ptr<core::AppState> state = std::make_shared<core::AppState>();
  // What the platform's clipboard image reader does in this test.
  std::function<util::Result<std::optional<capture::ClipboardImageData>>()> clipboard_image = [] {
    return util::Result<std::optional<capture::ClipboardImageData>>(std::nullopt);
  };
  // The reader is wrapped in a lambda that looks up clipboard_image at each call. A test can
  // therefore replace that member while the app is already running, which passing the function
  // itself would not allow.
  testing_support::RunningApp running{[this](fw::Builder& builder) {
    auto table = core::CommandTable::from_contract();
    capture::register_file_commands(*table, [this] { return clipboard_image(); });
    builder.component(fw::dialog_component());
    builder.component(fw::store_component([this](fw::App&) { return folder.path(); }));
    builder.invoke_handler([table](fw::App& app, fw::Invocation& call) { return table->handle(app, call); });
  }};

  void SetUp() override { running.app().manage(state); }

  // Makes a ticket directly in the shared state, so the read tests need neither a dialog nor a
  // clipboard to have paths released.
  std::string release(const std::vector<std::string>& paths) {
    return capture::create_read_ticket(state->read_tickets, paths).value();
  }
  // The default label is one that the gate lets through; tests of the refusal pass "overlay-1".
  fw::InvokeReply read(const std::string& ticket, const std::string& path, const std::string& label = "chat-1") {
    return running.call(label, "read_ticketed", nlohmann::json{{"ticket", ticket}, {"path", path}}.dump());
  }
  // Filters the fake's record of operations, which grows over the whole test. Callers therefore
  // look at the last entry or at the total, not at what one call added.
  std::vector<std::string> dialogs_opened() {
    std::vector<std::string> picks;
    for (const auto& op : running.fake().operations())
      if (op.starts_with("pick")) picks.push_back(op);
    return picks;
  }
};

TEST_F(FileCommands, ReadTicketedAnswersTheHeaderLengthTheHeaderAndTheBytes) {
  const auto path = (folder / "a.png").string();
  write_bytes(path, "0123456789");
  auto ticket = release({path});
  auto reply = read(ticket, path);
  auto* body = std::get_if<fw::RawPayload>(&reply);
  ASSERT_TRUE(body) << answer(reply);
  // 4 bytes of length, 45 bytes of JSON header and 10 bytes of file make 59.
  ASSERT_EQ(body->bytes.size(), 59u);
  // The header length comes first as four bytes, lowest byte first: 45 is 0x2D. The page needs it
  // to know where the JSON ends and the file's bytes begin.
  EXPECT_EQ(std::vector<std::uint8_t>(body->bytes.begin(), body->bytes.begin() + 4),
            (std::vector<std::uint8_t>{0x2D, 0x00, 0x00, 0x00}));
  EXPECT_EQ(std::string(body->bytes.begin() + 4, body->bytes.end()),
            R"({"mime":"image/png","size":10,"name":"a.png"})"
            "0123456789");

  // The path was read once; its ticket is spent.
  EXPECT_EQ(answer(read(ticket, path)),
            "rejected: Lesen verweigert: Pfad ist nicht durch ein natives Ereignis freigegeben (Ticket fehlt, "
            "abgelaufen oder bereits verbraucht).");
}

TEST_F(FileCommands, ReadTicketedTakesA64MiBFileAndRefusesOneByteMoreBeforeReadingIt) {
  const auto exact = (folder / "exact.bin").string();
  const auto larger = (folder / "larger.bin").string();
  // The limit is 64 × 1024 × 1024 = 67,108,864 bytes. The second file is one byte longer, so the
  // pair pins down the exact boundary.
  write_sparse(exact, 67'108'864);
  write_sparse(larger, 67'108'865);
  auto ticket = release({exact, larger});

  auto reply = read(ticket, exact);
  auto* body = std::get_if<fw::RawPayload>(&reply);
  ASSERT_TRUE(body) << answer(reply);
  const std::string header = R"({"mime":"application/octet-stream","size":67108864,"name":"exact.bin"})";
  EXPECT_EQ(body->bytes.size(), 4 + header.size() + 67'108'864u);
  EXPECT_EQ(std::string(body->bytes.begin() + 4, body->bytes.begin() + 4 + static_cast<long>(header.size())), header);

  // One byte too many does not show in a size given in MiB, so the text names 64 MiB twice
  // although the file is over the limit.
  EXPECT_EQ(answer(read(ticket, larger)),
            "rejected: File is too large (64 MiB). Maximum supported size is 64 MiB.");
  // The refusal came after the ticket was redeemed: the path is spent all the same.
  EXPECT_EQ(answer(read(ticket, larger)).rfind("rejected: Lesen verweigert", 0), 0u);
}

TEST_F(FileCommands, ReadTicketedRedeemsBeforeTouchingTheFileAndIsGated) {
  const auto deleted = (folder / "gone.txt").string();
  const auto kept = (folder / "kept.txt").string();
  write_bytes(kept, "x");
  // gone.txt is never created. A ticket can still release it, and the missing file shows up when
  // it is read.
  auto ticket = release({deleted, kept});
  EXPECT_EQ(answer(read(ticket, deleted)), "rejected: " + util::os_error_text(std::error_code(2, std::system_category())));
  // The gate has to answer before the ticket is redeemed; otherwise a refused window could use up
  // a path that was released for a chat.
  EXPECT_EQ(answer(read(ticket, kept, "overlay-1")), kOverlayRefused);
  // Neither the gate's refusal nor another path's failure spent it.
  EXPECT_TRUE(std::holds_alternative<fw::RawPayload>(read(ticket, kept)));
  // Exact text only: the same file by another spelling was never released.
  auto other = release({kept});
  EXPECT_EQ(answer(read(other, folder.path().string() + "/./kept.txt")).rfind("rejected: Lesen verweigert", 0), 0u);
  // "t" is no ticket that was ever issued, yet the answer names the missing key: the arguments are
  // checked before the ticket is looked up.
  EXPECT_EQ(answer(running.call("chat-1", "read_ticketed", R"({"ticket":"t"})")),
            "rejected: invalid args `path` for command `read_ticketed`: command read_ticketed missing required key "
            "path");
}

TEST_F(FileCommands, PickFilesKeepsTheFirstHundredAndReleasesExactlyThose) {
  std::vector<std::string> chosen;
  // These files do not exist. Picking and releasing work on the path text alone, so the test needs
  // nothing on disk.
  for (int i = 0; i < 150; ++i) chosen.push_back("/home/u/file-" + std::to_string(i) + ".txt");
  running.fake().set_pick_answer(fw::PickedPaths{chosen});
  auto reply = nlohmann::json::parse(answer(running.call("chat-1", "pick_files", "{}")));
  EXPECT_EQ(dialogs_opened(), (std::vector<std::string>{R"(pick files over chat-1 titled "Attach file" "All Files" *.*)"}));
  ASSERT_EQ(reply["paths"].size(), 100u);
  EXPECT_EQ(reply["paths"].get<std::vector<std::string>>(),
            std::vector<std::string>(chosen.begin(), chosen.begin() + 100));
  const auto ticket = reply["ticket"].get<std::string>();
  // chosen[100] is the first path beyond the cut, since the kept ones are 0 to 99. The failed
  // attempt must leave the ticket intact, as the loop below still redeems its hundred paths.
  EXPECT_EQ(capture::consume_read_ticket(state->read_tickets, ticket, chosen[100]).error(), capture::kReadRefused);
  for (int i = 0; i < 100; ++i)
    EXPECT_TRUE(capture::consume_read_ticket(state->read_tickets, ticket, chosen[i])) << chosen[i];
  // A ticket leaves the table together with its last path, so an empty table shows that no further
  // path was left in it.
  EXPECT_TRUE((*state->read_tickets.lock())->empty());  // the ticket held those 100 and nothing else
}

// The dialog belongs to the window that asked and says what it is for, in the interface's language.
TEST_F(FileCommands, PickFilesTitlesItsDialogInTheSettingsLanguageOverTheCallingWindow) {
  auto store = system::settings_store_builder(running.app()).value();
  // Without a path the command answers null and makes no ticket, which leaves the dialog's title
  // as the thing to compare.
  running.fake().set_pick_answer(fw::PickedPaths{});
  for (const auto& [settings, title] : std::initializer_list<std::pair<const char*, const char*>>{
           {R"({"general":{"language":"de"}})", "Datei anhängen"},
           {R"({"general":{"language":"en"}})", "Attach file"},
           {R"({"general":{}})", "Attach file"},
       }) {
    // The setting changes while the app runs, so the title has to follow the stored value at each
    // call. Settings without a language give the English title.
    store->set("settings", util::parse_json(settings).value());
    EXPECT_EQ(answer(running.call("chat-2", "pick_files", "{}")), "null");
    EXPECT_EQ(dialogs_opened().back(), std::string("pick files over chat-2 titled \"") + title + R"(" "All Files" *.*)")
        << settings;
  }
}

TEST_F(FileCommands, PickFilesAnswersNullForARefusedCallerACancelAndAnEmptyChoice) {
  // The fake has a path ready, so the null for overlay-1 must come from the gate and not from an
  // empty choice.
  running.fake().set_pick_answer(fw::PickedPaths{{"/home/u/a.txt"}});
  EXPECT_EQ(answer(running.call("overlay-1", "pick_files", "{}")), "null");
  EXPECT_TRUE(dialogs_opened().empty());  // the refused caller got no dialog

  // PickedPaths without a list stands for a cancelled dialog; the next case has a list with
  // nothing in it. Both must look the same to the page.
  running.fake().set_pick_answer(fw::PickedPaths{});
  EXPECT_EQ(answer(running.call("chat-1", "pick_files", "{}")), "null");
  running.fake().set_pick_answer(fw::PickedPaths{std::vector<std::string>{}});
  EXPECT_EQ(answer(running.call("chat-1", "pick_files", "{}")), "null");
  // A dialog that fails is also answered with null. read_clipboard_files differs here: it rejects
  // with the error's text.
  running.fake().set_pick_answer(util::fail("no file dialog available"));
  EXPECT_EQ(answer(running.call("main", "pick_files", "{}")), "null");
  // The cancel, the empty choice and the failure each opened a dialog; the refused call added
  // none.
  EXPECT_EQ(dialogs_opened().size(), 3u);
  EXPECT_TRUE((*state->read_tickets.lock())->empty());
}

// Files pasted from another program are released like dropped ones: each read once, all of them
// (the page tells what a message cannot hold).
TEST_F(FileCommands, ReadClipboardFilesReleasesThePastedFilesForOneReadEach) {
  // 150 is more than the hundred that pick_files keeps, so a cut applied here as well would make
  // the comparison below fail.
  std::vector<std::string> many;
  for (int i = 0; i < 150; ++i) many.push_back("/home/u/file-" + std::to_string(i) + ".txt");
  const std::vector<std::string> two{"/home/u/notiz.txt", "/home/u/setup.exe"};
  // [files on the clipboard, the paths released]
  for (const auto& [files, released] : std::initializer_list<std::pair<std::vector<std::string>, std::vector<std::string>>>{
           {two, two},
           {many, many},
       }) {
    running.fake().set_clipboard_files(files);
    auto reply = nlohmann::json::parse(answer(running.call("chat-1", "read_clipboard_files", "{}")));
    ASSERT_EQ(reply["paths"].get<std::vector<std::string>>(), released);
    const auto ticket = reply["ticket"].get<std::string>();
    // Redeeming each path once empties the ticket, so the table is clear again before the next
    // round.
    for (const auto& path : released) EXPECT_TRUE(capture::consume_read_ticket(state->read_tickets, ticket, path)) << path;
    EXPECT_TRUE((*state->read_tickets.lock())->empty());  // nothing else was released
  }

  // Nothing readable, a clipboard that cannot be read, and a caller that may not ask.
  running.fake().set_clipboard_files(std::vector<std::string>{});
  EXPECT_EQ(answer(running.call("chat-1", "read_clipboard_files", "{}")), "null");
  running.fake().set_clipboard_files(util::fail("no clipboard"));
  EXPECT_EQ(answer(running.call("chat-1", "read_clipboard_files", "{}")), "rejected: no clipboard");
  // Real files are put back first, so the null that follows shows the refusal and not an empty
  // clipboard.
  running.fake().set_clipboard_files(two);
  EXPECT_EQ(answer(running.call("overlay-1", "read_clipboard_files", "{}")), "null");  // refused quietly
  EXPECT_TRUE((*state->read_tickets.lock())->empty());
}

TEST_F(FileCommands, ReadClipboardImageAnswersNullAndWritesOneTimingRecord) {
  // Other tests run the same command against the same log, so the new record is counted from here.
  auto before = records_of("read_clipboard_image").size();
  // The virtual clock moves 1500 ms inside the reader, and the record must show just that. The
  // timer therefore has to start before the reader is called and finish after it returns.
  clipboard_image = [this] {
    clock.advance(std::chrono::milliseconds(1500));
    return util::Result<std::optional<capture::ClipboardImageData>>(std::nullopt);
  };
  EXPECT_EQ(answer(running.call("chat-1", "read_clipboard_image", "{}")), "null");
  auto records = records_of("read_clipboard_image");
  ASSERT_EQ(records.size(), before + 1);
  const auto& record = records.back();
  EXPECT_EQ(record["level"], "debug");
  EXPECT_EQ(record["category"], "command");
  EXPECT_EQ(record["module"], "context");
  EXPECT_EQ(record["fields"],
            (nlohmann::json{{"durationMs", 1500}, {"name", "read_clipboard_image"}, {"status", "ok"}}));

  // A refused caller is not timed.
  EXPECT_EQ(answer(running.call("overlay-1", "read_clipboard_image", "{}")), kOverlayRefused);
  // The gate answers before a timer starts, so the count stays at the one record from the call
  // above.
  EXPECT_EQ(records_of("read_clipboard_image").size(), before + 1);
}

TEST_F(FileCommands, ReadClipboardImageAnswersAnImageOrRejectsWithTheFailureItRecords) {
  clipboard_image = [] {
    return util::Result<std::optional<capture::ClipboardImageData>>(capture::ClipboardImageData{"image/png", "iVBO"});
  };
  EXPECT_EQ(answer(running.call("chat-1", "read_clipboard_image", "{}")), R"({"mime":"image/png","base64":"iVBO"})");
  EXPECT_EQ(records_of("read_clipboard_image").back()["fields"]["status"], "ok");

  // A failure reaches two places with the same text: the page gets it as the rejection, and the
  // log gets it as an object under "status". The record's level also rises from debug to error.
  clipboard_image = [] {
    return util::Result<std::optional<capture::ClipboardImageData>>(util::fail("clipboard busy"));
  };
  EXPECT_EQ(answer(running.call("main", "read_clipboard_image", "{}")), "rejected: clipboard busy");
  const auto record = records_of("read_clipboard_image").back();
  EXPECT_EQ(record["level"], "error");
  EXPECT_EQ(record["fields"]["status"], (nlohmann::json{{"error", "clipboard busy"}}));
}

TEST(CommandTimer, RecordsOnceAndOnReleaseWhenNeverFinished) {
  // The records of earlier runs of this test stay in the log (--gtest_repeat): count from here.
  const auto before = records_of("timed once").size();
  const auto abandoned_before = records_of("abandoned").size();
  const auto moved_before = records_of("moved").size();
  {
    // The first finish decides the status. The second call would report success, and the end of
    // the block releases the timer, yet neither may add a record or change the one with "first".
    auto timer = capture::start_command_timer("timed once");
    EXPECT_EQ(timer.module(), "context");
    capture::finish_command_timer(timer, "first");
    capture::finish_command_timer(timer, std::nullopt);  // does nothing
  }
  auto records = records_of("timed once");
  ASSERT_EQ(records.size(), before + 1);
  EXPECT_EQ(records.back()["fields"]["status"], (nlohmann::json{{"error", "first"}}));

  { auto abandoned = capture::start_command_timer("abandoned"); }
  // A timer that is released without a finish writes its record at that point, with the status
  // "ok". An error therefore has to be reported explicitly before the timer goes out of scope.
  ASSERT_EQ(records_of("abandoned").size(), abandoned_before + 1);
  EXPECT_EQ(records_of("abandoned").back()["fields"]["status"], "ok");

  // The timer is handed over as a temporary, so more than one timer object may be destroyed on the
  // way. Exactly one record must come out of it.
  capture::finish_command_timer_error(capture::start_command_timer("moved"), "lost");
  EXPECT_EQ(records_of("moved").size(), moved_before + 1);  // the moved-from timer records nothing more
}

}  // namespace
