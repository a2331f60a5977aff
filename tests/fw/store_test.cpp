#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <sstream>

#include "app/generated_context.hpp"
#include "fw/fake_app.hpp"
#include "fw/config/store.hpp"
#include "system/temp_folder.hpp"
#include "util/atomic_file.hpp"
#include "util/file.hpp"
#include "util/clock.hpp"
#include "util/passing_failure.hpp"

using namespace ruva;

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Shared with death tests' children, which must write where the parent looks.
struct TempDir {
  testing_support::SharedTempFolder folder;
  fs::path path = folder.path();
};

class StoreTest : public testing::Test {
 protected:
  TempDir dir;
  util::VirtualClock clock;
  util::ScopedClock use_clock{clock};
  std::atomic<int> saves{0};
  // The writes the disk refuses for now from here on (a full disk).
  std::atomic<int> refusals{0};
  fw::StoreRegistry registry{[this]() -> util::Result<fs::path> { return dir.path; }};
  void SetUp() override {
    registry.on_save([this](const fs::path&) {
      ++saves;
      return refusals-- > 0 ? std::make_error_code(std::errc::no_space_on_device) : std::error_code{};
    });
  }
  // Whether `saves` reached `n` and, with `again`, the saver waits for its next time, within a few
  // seconds of real time (the saver runs on its own thread).
  bool saved_times(int n, bool again) const {
    const auto until = std::chrono::steady_clock::now() + 10s;
    auto done = [&] { return saves.load() == n && (!again || clock.waiters() > 0); };
    while (!done() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    return done();
  }
  util::Json on_disk(const std::string& name) const { return util::parse_json(slurp(dir.path / name)).value(); }
};

TEST_F(StoreTest, OneObjectPerPathSharesKeysBetweenWriters) {
  auto pages = registry.open("settings.json").value();
  auto backend = registry.open("./settings.json").value();
  EXPECT_EQ(pages, backend);
  pages->set("settings", util::Json{{"general", {{"language", "de"}}}});
  backend->set("systemColors", util::Json{{"accent", "#0078D7"}});

  // Both changes inside 100 ms: one autosave after the last one, with both keys.
  clock.wait_for_waiters(1);
  clock.advance(99ms);
  EXPECT_EQ(saves.load(), 0);
  clock.advance(1ms);
  while (saves.load() == 0) std::this_thread::yield();
  registry.open("settings.json").value()->save();  // waits for the autosave's write to finish
  auto on_disk = util::parse_json(slurp(dir.path / "settings.json")).value();
  EXPECT_EQ(on_disk["settings"]["general"]["language"], "de");
  EXPECT_EQ(on_disk["systemColors"]["accent"], "#0078D7");
}

// A save the disk refuses for now is made again by itself after 1, 2 and 4 s until it passes, with
// no later change to carry it: the store holds what a page asked to keep. The same for a save a
// page asked for (its store saving nothing by itself) and an automatic one.
TEST_F(StoreTest, ASaveRefusedForNowIsMadeAgainUntilItPasses) {
  for (bool asked : {true, false}) {
    SCOPED_TRACE(asked ? "asked for" : "automatic");
    const std::string name = asked ? "asked.json" : "automatic.json";
    auto store = registry.open(name, asked ? fw::StoreOptions{.auto_save = std::nullopt} : fw::StoreOptions{}).value();
    saves = 0;
    refusals = 3;
    store->set("kept", name);
    if (asked) {
      util::PassingFailureWatch watch;
      EXPECT_FALSE(store->save());
      EXPECT_TRUE(watch.seen());
    } else {
      clock.wait_for_waiters(1);
      clock.advance(100ms);
    }
    ASSERT_TRUE(saved_times(1, true)) << saves.load();
    const std::pair<std::chrono::milliseconds, int> steps[] = {{999ms, 1}, {1ms, 2}, {1999ms, 2}, {1ms, 3}, {3999ms, 3}, {1ms, 4}};
    for (const auto& [pause, attempts] : steps) {
      clock.advance(pause);
      ASSERT_TRUE(saved_times(attempts, attempts < 4)) << pause.count() << " ms later: " << saves.load() << " attempts";
    }
    clock.advance(60s);
    EXPECT_TRUE(store->save());  // after the write under way
    EXPECT_EQ(saves.load(), 5);  // none but the one asked for just now
    EXPECT_EQ(on_disk(name)["kept"], name);
  }
}

// The program's end writes what is still waiting: a save refused for now, a change not saved yet
// (the loop ends, the program's objects are never destroyed). The next start reads it.
TEST_F(StoreTest, TheProgramsEndWritesWhatIsStillWaiting) {
  const std::pair<const char*, bool> cases[] = {{"a save refused for now", true}, {"a change not saved yet", false}};
  for (const auto& [what, refused] : cases) {
    SCOPED_TRACE(what);
    testing_support::RunningApp program(
        [this](fw::Builder& b) {
          b.component(fw::store_component([this](fw::App&) -> util::Result<fs::path> { return dir.path; }));
        },
        {}, app::generated_context());
    auto stores = program.app().state<fw::StoreRegistry>();
    stores->on_save([this](const fs::path&) {
      return refusals-- > 0 ? std::make_error_code(std::errc::io_error) : std::error_code{};
    });
    auto store = stores->open("end.json").value();
    store->set("what", what);
    refusals = refused ? 1 : 0;
    if (refused) {
      EXPECT_FALSE(store->save());
    }
    program.stop(0);
    fw::StoreRegistry next_start{[this]() -> util::Result<fs::path> { return dir.path; }};
    EXPECT_EQ(next_start.open("end.json").value()->get("what").value_or(util::Json()), util::Json(what));
  }
}

TEST_F(StoreTest, UnreadableFileIsReportedAndLeftAlone) {
  std::ofstream(dir.path / "settings.json") << R"({"settings": {"general": )";
  auto opened = registry.open("settings.json");
  ASSERT_FALSE(opened.has_value());
  EXPECT_NE(opened.error().find("could not be read"), std::string::npos);
  EXPECT_EQ(slurp(dir.path / "settings.json"), R"({"settings": {"general": )");

  std::ofstream(dir.path / "list.json") << "[1,2]";
  EXPECT_FALSE(registry.open("list.json").has_value());
}

TEST_F(StoreTest, NamesNameAFileInsideTheDataFolder) {
  // Whatever leaves the folder on Linux or on Windows is refused on both.
  for (const char* name : {"../escape.json", "/etc/passwd", "a/../../b.json", "", ".", "./", "sub/", "sub/..", "sub/.",
                           "C:\\x.json", "C:x.json", "c:/x.json", "\\\\server\\share\\x.json", "//server/share/x.json",
                           "\\x.json", "\\\\?\\C:\\x.json", "\\\\.\\NUL", "sub\\..\\..\\x.json", "..\\x.json", "sub\\"})
    EXPECT_FALSE(registry.open(name).has_value()) << name;
  EXPECT_TRUE(registry.open("sub/catalog.json").has_value());
}

TEST_F(StoreTest, ANonAsciiNameLandsUnderThatName) {
  auto store = registry.open("r\xC3\xA9glages.json").value();
  store->set("a", 1);
  ASSERT_TRUE(store->save());
  EXPECT_TRUE(fs::exists(dir.path / util::path_from_utf8("r\xC3\xA9glages.json")));
}

TEST_F(StoreTest, OpeningAStoreClearsTheTemporariesOfKilledSaves) {
  std::ofstream(dir.path / "settings.json") << R"({"a":1})";
  for (const char* name : {"settings.json.tmp-AbC123", "settings.json.tmp-zzzzzz"})
    std::ofstream(dir.path / name) << R"({"a":2})";
  // Not this store's temporaries: another store's, and a name that only looks alike.
  for (const char* name : {"other.json.tmp-AbC123", "settings.json.tmp-keep-me"}) std::ofstream(dir.path / name) << "x";

  auto store = registry.open("settings.json").value();
  EXPECT_EQ(store->get("a").value(), 1);
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir.path)) left.insert(entry.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"settings.json", "other.json.tmp-AbC123", "settings.json.tmp-keep-me"}));
}

TEST_F(StoreTest, ACrashBetweenWriteAndRenameLosesNothing) {
  auto store = registry.open("settings.json").value();
  store->set("settings", util::Json{{"revision", 1}});
  ASSERT_TRUE(store->save());
  auto before = slurp(dir.path / "settings.json");

  // The process dies after the new content is complete but before it replaces the file.
  EXPECT_EXIT(util::write_file_atomically(dir.path / "settings.json", R"({"settings":{"revision":2}})",
                                          []() -> util::Result<void> { std::_Exit(9); }),
              testing::ExitedWithCode(9), "");
  EXPECT_EQ(slurp(dir.path / "settings.json"), before);
  fw::StoreRegistry after_restart{[this]() -> util::Result<fs::path> { return dir.path; }};
  auto reopened = after_restart.open("settings.json");
  ASSERT_TRUE(reopened.has_value());
  EXPECT_EQ((*reopened)->get("settings").value()["revision"], 1);
}

TEST_F(StoreTest, PagesReachTheStoreThroughFrameworkCommands) {
  // The shipped configuration grants chat windows the store commands.
  testing_support::RunningApp running(
      [this](fw::Builder& b) {
        b.component(fw::store_component([this](fw::App&) -> util::Result<fs::path> { return dir.path; }));
      },
      {}, app::generated_context());
  auto call = [&](const std::string& cmd, const std::string& args) {
    auto reply = running.call("chat-1", "plugin:store|" + cmd, args);
    auto* text = std::get_if<std::string>(&reply);
    return text ? *text : "rejected: " + std::get<fw::Rejection>(reply).text;
  };
  auto rid = call("load", R"({"path":"settings.json","options":{"autoSave":false}})");
  EXPECT_EQ(call("get", R"({"rid":)" + rid + R"(,"key":"settings"})"), "[null,false]");
  EXPECT_EQ(call("set", R"({"rid":)" + rid + R"(,"key":"settings","value":{"b":1,"a":2}})"), "null");
  EXPECT_EQ(call("get", R"({"rid":)" + rid + R"(,"key":"settings"})"), R"([{"b":1,"a":2},true])");
  EXPECT_EQ(call("keys", R"({"rid":)" + rid + "}"), R"(["settings"])");
  EXPECT_EQ(call("save", R"({"rid":)" + rid + "}"), "null");
  EXPECT_EQ(util::parse_json(slurp(dir.path / "settings.json")).value()["settings"]["a"], 2);
  EXPECT_EQ(call("get", R"({"rid":999,"key":"settings"})"), "rejected: the store resource id is unknown or closed");
  EXPECT_NE(call("load", R"({"path":"../x.json"})").find("rejected"), std::string::npos);
  EXPECT_NE(call("load", R"({"path":"."})").find("rejected"), std::string::npos);
  for (const char* cmd : {"get", "has", "set", "delete"})
    EXPECT_EQ(call(cmd, R"({"rid":)" + rid + R"(,"value":1})"), "rejected: missing text argument `key`") << cmd;
  EXPECT_EQ(call("keys", R"({"rid":)" + rid + "}"), R"(["settings"])");
  // Store ids are the app's resource ids: closing one frees it, the store itself stays open.
  auto closed = running.call("chat-1", "plugin:resources|close", R"({"rid":)" + rid + "}");
  EXPECT_EQ(std::get<std::string>(closed), "null");
  EXPECT_EQ(call("keys", R"({"rid":)" + rid + "}"), "rejected: the store resource id is unknown or closed");
  EXPECT_NE(call("load", R"({"path":"settings.json"})"), rid);
}

}  // namespace
