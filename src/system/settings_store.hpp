#pragma once
// The one way the back-end opens "settings.json": the same store object the pages use.
#include <memory>

#include "fw/config/store.hpp"
#include "fw/core/app.hpp"

namespace ruva::system {

inline constexpr const char* kSettingsStoreName = "settings.json";

// Opens (or returns the already open) settings store, saved 100 ms after a change.
util::Result<std::shared_ptr<fw::Store>> settings_store_builder(fw::App& app);

// A copy of the pages' settings object (the key "settings"), or nothing when it is absent.
std::optional<util::Json> settings_store_handle(const fw::Store& store);

// Whether the pages' settings choose German ("/general/language" is "de" in any case); false
// without a settings store or settings.
bool settings_language_is_german(fw::App& app);

// The store component, with store names resolved in the roaming application-data folder.
fw::Component settings_store_component();

}  // namespace ruva::system
