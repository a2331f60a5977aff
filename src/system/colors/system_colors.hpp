#pragma once
// The Windows colour scheme as the pages follow it: read from the registry, cached, written
// under "systemColors" into the settings store, and watched for changes.
#include <optional>
#include <string>

#include "core/command_table.hpp"
#include "fw/core/app.hpp"
#include "util/json.hpp"

namespace ruva::system::colors {

struct SystemColors {
  std::string accent;  // "#RRGGBB"
  bool color_prevalence = false;
  bool apps_use_light_theme = true;
  bool high_contrast = false;
  bool operator==(const SystemColors&) const = default;
};

util::Json to_json(const SystemColors& colors);

// Never fails: unreadable values fall back.
SystemColors read_system_colors();

// What the cache holds now, without reading or writing anything.
std::optional<SystemColors> cached_system_colors(fw::App& app);
// Reads fresh and caches.
SystemColors system_colors_method(fw::App& app);
// The cached colours (read fresh on a miss); also starts a background write into the store.
SystemColors system_colors_cached(fw::App& app);
// Reads fresh, caches, and writes "systemColors" into the store; concurrent calls share one write.
util::Result<void> sync_system_colors_to_store(fw::App& app);

// Blocks until a value under the watched key changes; false when the wait cannot be set up.
bool watch_color_registry_change(bool personalize);
// Thread body: emits "system-colors-changed" on each real change; ends when a wait fails.
void system_colors_watcher(fw::App& app, bool personalize);
// Starts the two watcher threads (DWM first, then Personalize); false when one cannot start.
bool start_system_colors_watchers(fw::App& app);

void register_system_colors_commands(core::CommandTable& table);

}  // namespace ruva::system::colors
