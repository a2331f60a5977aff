#pragma once
// Trims the webview's own context menu: editing commands in text fields, copy commands
// elsewhere, never an item of our own; an empty result shows no menu at all.
#include <vector>

#include "fw/core/app.hpp"

namespace ruva::app {

// One bool per item, in menu order: whether the item stays.
std::vector<bool> filter_context_menu_items(const std::vector<fw::ContextMenuItem>& items, bool editable);

// The init of the "vexo-context-menu" component: installs the filter for every webview.
util::Result<void> install_context_menu_filter(fw::App& app);

}  // namespace ruva::app
