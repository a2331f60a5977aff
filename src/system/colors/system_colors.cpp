/*
 * Reads the accent, theme and contrast settings from Windows, keeps the last reading in per-App
 * state and copies it into the settings store. One command serves the cache and the other forces a
 * sync, while two detached threads block on registry changes, reread, and emit an event when the
 * colours differ. The cache and the outcome of the last sync have separate mutexes, and nothing
 * here holds both at once. A fresh reading normally resets the outcome, which is what makes the
 * next sync write again.
 */
#include "system/colors/system_colors.hpp"

#include <fmt/format.h>

#include <mutex>
#include <thread>

#include "core/json_events.hpp"
#include "system/settings_store.hpp"
#include "util/thread.hpp"
#include "win32/registry.hpp"
#include "win32/system_settings.hpp"

namespace ruva::system::colors {

namespace {

constexpr const char16_t* kDwmKey = u"Software\\Microsoft\\Windows\\DWM";
constexpr const char16_t* kPersonalizeKey = u"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

// Each part must lie in 0 to 255 to give two digits: 26, 115, 232 becomes "#1A73E8".
std::string hex_color(unsigned r, unsigned g, unsigned b) { return fmt::format("#{:02X}{:02X}{:02X}", r, g, b); }

// Process-wide in spirit; kept as managed state so each application has its own.
struct ColorsState {
  std::mutex cache_mutex;
  // Empty until the first reading, which is how a miss is told from real colours.
  std::optional<SystemColors> cache;
  struct Sync {
    enum Kind { NotSynced, Synced, Failed } kind = NotSynced;
    std::string error;
  };
  std::mutex sync_mutex;
  // NotSynced means the next sync has to write; Failed keeps its error text so that callers who
  // waited on that write get the same message.
  Sync sync;
};

ColorsState& colors_state(fw::App& app) {
  if (auto state = app.state<ColorsState>()) return *state;
  app.manage(std::make_shared<ColorsState>());
  return *app.state<ColorsState>();  // the first registration wins under a race
}

void store_system_colors_cache(ColorsState& state, const SystemColors& colors) {
  // A sync that is writing right now writes these same fresh colours: leave its outcome for
  // the callers that wait on it instead of forcing another write.
  if (std::unique_lock s(state.sync_mutex, std::try_to_lock); s.owns_lock()) state.sync = {};
  // The sync lock ended with the if statement above, so a slow store write never holds up readers
  // of the cache.
  std::lock_guard g(state.cache_mutex);
  state.cache = colors;
}

util::Result<void> write_to_store(fw::App& app, const SystemColors& colors) {
  auto store = RUVA_TRY(settings_store_builder(app));
  store->set("systemColors", to_json(colors));
  return store->save();
}

}  // namespace

util::Json to_json(const SystemColors& c) {
  return util::Json{{"accent", c.accent},
                    {"colorPrevalence", c.color_prevalence},
                    {"appsUseLightTheme", c.apps_use_light_theme},
                    {"highContrast", c.high_contrast}};
}

SystemColors read_system_colors() {
  SystemColors colors;
  if (auto accent = win32::read_user_dword(kDwmKey, u"AccentColor")) {
    // The lowest byte is red, so 0xFFD47800 gives "#0078D4"; the top byte is dropped.
    colors.accent = hex_color(*accent & 0xFF, (*accent >> 8) & 0xFF, (*accent >> 16) & 0xFF);  // ABGR
  } else if (auto colorization = win32::read_user_dword(kDwmKey, u"ColorizationColor")) {
    // Red and blue sit the other way round from AccentColor: 0xC40078D4 also gives "#0078D4".
    colors.accent = hex_color((*colorization >> 16) & 0xFF, (*colorization >> 8) & 0xFF, *colorization & 0xFF);  // ARGB
  } else {
    colors.accent = "#1A73E8";
  }
  auto prevalence = win32::read_user_dword(kDwmKey, u"ColorPrevalence");
  // A missing value counts as off here, while a missing AppsUseLightTheme below counts as light;
  // only a stored 0 selects dark.
  colors.color_prevalence = prevalence && *prevalence != 0;
  auto light = win32::read_user_dword(kPersonalizeKey, u"AppsUseLightTheme");
  colors.apps_use_light_theme = !(light && *light == 0);
  win32::HIGHCONTRASTW hc;
  // Windows needs the structure size set before the call. If the call fails, the flags are not
  // looked at and high contrast reads as false.
  hc.cbSize = sizeof hc;
  colors.high_contrast = win32::system_settings().SystemParametersInfoW(win32::kSPI_GETHIGHCONTRAST, sizeof hc, &hc, 0) &&
                         (hc.dwFlags & win32::kHCF_HIGHCONTRASTON) != 0;
  return colors;
}

std::optional<SystemColors> cached_system_colors(fw::App& app) {
  auto& state = colors_state(app);
  std::lock_guard g(state.cache_mutex);
  return state.cache;
}

SystemColors system_colors_method(fw::App& app) {
  auto colors = read_system_colors();
  store_system_colors_cache(colors_state(app), colors);
  return colors;
}

SystemColors system_colors_cached(fw::App& app) {
  auto& state = colors_state(app);
  std::optional<SystemColors> colors;
  {
    // The lock covers only the copy, not the registry read. Two callers that both miss may both
    // read, and the later one's colours stay in the cache.
    std::lock_guard g(state.cache_mutex);
    colors = state.cache;
  }
  if (!colors) {
    colors = read_system_colors();
    std::lock_guard g(state.cache_mutex);
    // Fills the cache directly rather than through store_system_colors_cache, so the outcome of an
    // earlier sync stays as it is.
    state.cache = colors;
  }
  // Every call refreshes the stored copy in the background; its failures are nobody's business.
  app.runtime().spawn([&app, copy = *colors] { (void)write_to_store(app, copy); });
  return *colors;
}

util::Result<void> sync_system_colors_to_store(fw::App& app) {
  auto& state = colors_state(app);
  auto colors = read_system_colors();
  store_system_colors_cache(state, colors);
  std::lock_guard hold(state.sync_mutex);  // held across the write: concurrent syncs write once
  // A call that found the lock free has just reset the outcome and goes on to write. One that was
  // blocked behind a running write finds Synced or Failed here and returns that result without
  // writing again.
  switch (state.sync.kind) {
    case ColorsState::Sync::Synced: return {};
    case ColorsState::Sync::Failed: return util::fail(state.sync.error);
    case ColorsState::Sync::NotSynced: break;
  }
  if (auto written = write_to_store(app, colors); !written) {
    state.sync = {ColorsState::Sync::Failed, written.error()};
    return util::fail(written.error());
  }
  state.sync = {ColorsState::Sync::Synced, {}};
  return {};
}

bool watch_color_registry_change(bool personalize) {
  auto& os = win32::registry();
  win32::HKEY key;
  if (os.RegOpenKeyExW(win32::kHKEY_CURRENT_USER, personalize ? kPersonalizeKey : kDwmKey, &key) != 0) return false;
  // This call is synchronous, so the thread sleeps in it until a value directly under the key is
  // set; subkeys are not watched.
  auto status = os.RegNotifyChangeKeyValue(key, false, win32::kREG_NOTIFY_CHANGE_LAST_SET, 0, false);
  // Closed before the status is checked, so the handle is released on both outcomes.
  os.RegCloseKey(key);
  return status == 0;
}

namespace {
// Runs for the rest of the process, so it reaches the App only through its handle.
void watch_system_colors(const fw::AppHandle& app, bool personalize, SystemColors previous) {
  // Each pass sets up a new wait, because one registration reports only one change.
  while (watch_color_registry_change(personalize)) {
    bool alive = app.with([&](fw::App& a) {
      auto current = system_colors_method(a);
      // The key also holds values that are not part of SystemColors; a change to one of those
      // wakes the thread but emits nothing.
      if (current == previous) return;
      previous = current;
      (void)core::emit_json_event(a, "system-colors-changed", to_json(current));
    });
    // The App is gone, so the thread ends instead of waiting for another change.
    if (!alive) return;
  }
}
}  // namespace

// Runs the loop on the calling thread, with a reading taken now as the state to compare against.
void system_colors_watcher(fw::App& app, bool personalize) {
  watch_system_colors(app.handle(), personalize, system_colors_method(app));
}

bool start_system_colors_watchers(fw::App& app) {
  // The first reading happens here, before setup returns; the watchers, which outlive any App,
  // reach it only through its handle.
  auto initial = system_colors_method(app);
  // Both threads get their own copy of the same first reading. When the second cannot start, the
  // first keeps running although the result is false.
  for (bool personalize : {false, true}) {
    if (!util::try_spawn_detached(
            "", [handle = app.handle(), personalize, initial] { watch_system_colors(handle, personalize, initial); }))
      return false;
  }
  return true;
}

void register_system_colors_commands(core::CommandTable& table) {
  table.define("get_system_colors", [](core::CommandCall& call) -> util::Result<core::CommandOutput> {
    return to_json(system_colors_cached(call.app));
  });
  table.define("refresh_system_colors_cache", [](core::CommandCall& call) -> util::Result<core::CommandOutput> {
    RUVA_TRY(sync_system_colors_to_store(call.app));
    return util::Json(nullptr);
  });
}

}  // namespace ruva::system::colors
