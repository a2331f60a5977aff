/*
 * Opens the settings store through the application's registry and reads the language setting from
 * it. The component at the end supplies the store's folder, and the registry must be present
 * before a store can be opened.
 */
#include "system/settings_store.hpp"

#include "system/folders/app_folders.hpp"
#include "system/retention/retention.hpp"

namespace ruva::system {

util::Result<std::shared_ptr<fw::Store>> settings_store_builder(fw::App& app) {
  auto registry = app.state<fw::StoreRegistry>();
  if (!registry) return util::fail("the store component is not registered");
  return registry->open(kSettingsStoreName, fw::StoreOptions{std::chrono::milliseconds(100)});
}

std::optional<util::Json> settings_store_handle(const fw::Store& store) { return store.get("settings"); }

// Any failure on the way, from a missing store to a language that is no string, answers false.
bool settings_language_is_german(fw::App& app) {
  auto store = settings_store_builder(app);
  if (!store) return false;
  auto settings = settings_store_handle(**store);
  if (!settings) return false;
  auto pointer = util::Json::json_pointer("/general/language");
  // Checked first because at() throws for a missing path.
  if (!settings->contains(pointer)) return false;
  const auto& language = settings->at(pointer);
  return language.is_string() && retention::is_german(language.get_ref<const std::string&>());
}

fw::Component settings_store_component() {
  return fw::store_component(
      [](fw::App& app) { return folders::app_folder(win32::KnownFolder::RoamingAppData, app.context().identifier); });
}

}  // namespace ruva::system
