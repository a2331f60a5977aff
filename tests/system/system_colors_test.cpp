/*
 * Checks how the Windows accent, theme and contrast settings are read from a simulated registry,
 * turned into JSON, watched for changes and saved in the settings store. The first test reads
 * without an app. The others run one whose store lies in a folder of its own, and they use waits,
 * faults and a save hook to bring the background threads to a known point before each step.
 */
#include "system/colors/system_colors.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "fw/fake_app.hpp"
#include "system/settings_store.hpp"
#include "win32/sim/simwin.hpp"

using namespace ruva;

namespace fs = std::filesystem;
using system::colors::SystemColors;

namespace {

constexpr const char16_t* kDwm = u"Software\\Microsoft\\Windows\\DWM";
constexpr const char16_t* kPersonalize = u"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

TEST(SystemColors, ReadFromEitherRegistrySourceOrFallBack) {
  // The two accent sources order their bytes differently. AccentColor keeps red lowest, so
  // 0xFFD77800 splits into blue D7, green 78 and red 00 and gives #0078D7. ColorizationColor keeps
  // blue lowest, so 0xC40078D7 gives the same colour. The top byte is dropped in both. With
  // neither present the accent is #1A73E8.
  struct Case {
    std::optional<win32::DWORD> accent, colorization, prevalence, light;
    bool high_contrast;
    const char* json;
  } cases[] = {
      {0xFFD77800, std::nullopt, std::nullopt, std::nullopt, false,
       R"({"accent":"#0078D7","colorPrevalence":false,"appsUseLightTheme":true,"highContrast":false})"},
      {std::nullopt, 0xC40078D7, 1, 0, true,
       R"({"accent":"#0078D7","colorPrevalence":true,"appsUseLightTheme":false,"highContrast":true})"},
      {0x00112233, 0xFFAABBCC, 0, 7, false,  // AccentColor wins; light theme with any value but 0
       R"({"accent":"#332211","colorPrevalence":false,"appsUseLightTheme":true,"highContrast":false})"},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, false,
       R"({"accent":"#1A73E8","colorPrevalence":false,"appsUseLightTheme":true,"highContrast":false})"},
  };
  for (const auto& c : cases) {
    // A new simulator for each case keeps values of earlier cases out, so an empty optional really
    // means an absent value.
    win32::sim::SimWin os;
    win32::ScopedApi use(os);
    if (c.accent) os.set_registry_dword(kDwm, u"AccentColor", *c.accent);
    if (c.colorization) os.set_registry_dword(kDwm, u"ColorizationColor", *c.colorization);
    if (c.prevalence) os.set_registry_dword(kDwm, u"ColorPrevalence", *c.prevalence);
    if (c.light) os.set_registry_dword(kPersonalize, u"AppsUseLightTheme", *c.light);
    os.set_high_contrast(c.high_contrast);
    EXPECT_EQ(util::to_json_text(system::colors::to_json(system::colors::read_system_colors())), c.json);
  }
  // A value of the wrong type is unreadable.
  win32::sim::SimWin os;
  win32::ScopedApi use(os);
  os.set_registry_string(kDwm, u"AccentColor", u"blue");
  EXPECT_EQ(system::colors::read_system_colors().accent, "#1A73E8");
}

class ColorsWithApp : public testing::Test {
 protected:
  win32::sim::SimWin os;
  win32::ScopedApi use_os{os};
  // The process id keeps test processes that run at the same time out of each other's folder.
  fs::path roaming = fs::temp_directory_path() / ("ruva-colors-" + std::to_string(::getpid()));
  // Declared after use_os, so the app starts with the simulator already active and is destroyed
  // before it is taken away.
  testing_support::RunningApp running{[](fw::Builder& b) { b.component(system::settings_store_component()); }};

  void SetUp() override {
    os.set_known_folder(win32::KnownFolder::RoamingAppData, roaming.string());
    os.set_registry_dword(kDwm, u"AccentColor", 0xFFD77800);
    os.set_registry_dword(kPersonalize, u"AppsUseLightTheme", 1);
  }
  void TearDown() override { fs::remove_all(roaming); }
  fs::path settings_file() { return roaming / running.app().context().identifier / "settings.json"; }
};

TEST_F(ColorsWithApp, WatcherEmitsOnlyRealChangesAndEndsOnAFailedWait) {
  running.listen("main", "system-colors-changed");
  auto watcher = std::async(std::launch::async, [&] { system::colors::system_colors_watcher(running.app(), false); });
  // Waiting for the watcher before each change makes every change wake it separately; a change
  // made while it is still busy could be missed or merged with the next.
  os.wait_for_registry_waiters(1);
  os.set_registry_dword(kDwm, u"SomethingElse", 5);  // wakes it, changes none of the four facts
  os.wait_for_registry_waiters(1);
  os.set_registry_dword(kDwm, u"AccentColor", 0xFF0000FF);
  os.wait_for_registry_waiters(1);
  // The watcher is already waiting, so this fault meets its next registration and not the current
  // one. The change below is needed to bring it there.
  os.faults().fail(win32::sim::Op::RegNotifyChangeKeyValue, {.code = win32::kERROR_ACCESS_DENIED});
  os.set_registry_dword(kDwm, u"SomethingElse", 6);  // wakes it; its next wait fails
  // Returns only once the loop has ended, so the events can be read below without racing the
  // watcher.
  watcher.get();  // the loop ended

  auto events = running.events_of("main");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, "system-colors-changed");
  EXPECT_EQ(events[0].payload_json,
            R"({"accent":"#FF0000","colorPrevalence":false,"appsUseLightTheme":true,"highContrast":false})");
  EXPECT_EQ(system::colors::cached_system_colors(running.app())->accent, "#FF0000");
}

TEST_F(ColorsWithApp, StoreHoldsSystemColorsNextToThePagesSettings) {
  auto store = system::settings_store_builder(running.app()).value();
  // Set in memory only; the test never saves it. Finding it in the file shows that the colour sync
  // saves the whole store and keeps the other keys.
  store->set("settings", util::Json{{"general", {{"language", "de"}}}});
  ASSERT_TRUE(system::colors::sync_system_colors_to_store(running.app()));
  std::ifstream in(settings_file());
  std::stringstream text;
  text << in.rdbuf();
  auto on_disk = util::parse_json(text.str()).value();
  EXPECT_EQ(on_disk["settings"]["general"]["language"], "de");
  EXPECT_EQ(on_disk["systemColors"]["accent"], "#0078D7");
}

TEST_F(ColorsWithApp, ConcurrentRefreshesWriteOnceAndShareTheOutcome) {
  auto registry = running.app().state<fw::StoreRegistry>();
  std::atomic<int> writes{0};
  std::promise<void> first_writing, release_first;
  auto released = release_first.get_future().share();
  registry->on_save([&](const fs::path&) {
    // The post-increment lets only the first save see 0. That save reports that it has begun and
    // then blocks, while later ones pass straight through.
    if (writes++ == 0) {
      first_writing.set_value();
      released.wait();
    }
    return std::error_code{};
  });
  auto first = std::async(std::launch::async, [&] { return system::colors::sync_system_colors_to_store(running.app()); });
  // From here on the first refresh is known to be inside its save, so the second one must overlap
  // with it.
  first_writing.get_future().wait();
  // A second refresh caches fresh colours while the first one is writing, then waits for it.
  os.set_registry_dword(kDwm, u"AccentColor", 0xFF00FF00);
  // The loop below spins until the second refresh has cached #00FF00, which is 0xFF00FF00 in the
  // registry. Releasing the first save earlier could let it finish before the second refresh had
  // begun, and the second would then write for itself.
  auto second = std::async(std::launch::async, [&] { return system::colors::sync_system_colors_to_store(running.app()); });
  while (system::colors::cached_system_colors(running.app())->accent != "#00FF00") std::this_thread::yield();
  release_first.set_value();
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(second.get());
  // Both calls succeeded with one save, so the second took over the outcome of the first.
  EXPECT_EQ(writes.load(), 1);

  // A refresh that starts after the write has finished writes again.
  EXPECT_TRUE(system::colors::sync_system_colors_to_store(running.app()));
  EXPECT_EQ(writes.load(), 2);
}

}  // namespace
