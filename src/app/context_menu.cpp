/*
 * Decides by item name which entries of the webview's menu survive: a first pass judges the
 * commands, a second brings back the separators still needed between them.
 */
#include "app/context_menu.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace ruva::app {

namespace {
constexpr std::array<std::string_view, 7> kEditableKeep = {"spellCheck", "undo",  "redo",     "cut",
                                                            "copy",       "paste", "selectAll"};
constexpr std::array<std::string_view, 3> kOtherKeep = {"copy", "copyLinkLocation", "copyImage"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, const std::string& name) {
  return std::ranges::find(list, name) != list.end();
}
}  // namespace

std::vector<bool> filter_context_menu_items(const std::vector<fw::ContextMenuItem>& items, bool editable) {
  std::vector<bool> keep(items.size(), false);
  for (std::size_t i = 0; i < items.size(); ++i)
    if (!items[i].separator) keep[i] = editable ? listed(kEditableKeep, items[i].name) : listed(kOtherKeep, items[i].name);
  // A separator stays only between two kept items, the first of its run.
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  // With a kept item at 0, separators at 1 and 2, a dropped item at 3 and a kept one at 4, only
  // separator 1 comes back.
  bool seen_kept = false;
  std::size_t pending = kNone;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i].separator) {
      // A separator ahead of the first kept item is not noted, and one still pending when the loop
      // ends stays false, so the menu neither starts nor ends with one.
      if (seen_kept && pending == kNone) pending = i;
    } else if (keep[i]) {
      if (pending != kNone) keep[pending] = true;
      pending = kNone;
      seen_kept = true;
    }
  }
  return keep;
}

util::Result<void> install_context_menu_filter(fw::App& app) {
  app.set_context_menu_filter(filter_context_menu_items);
  return {};
}

}  // namespace ruva::app
