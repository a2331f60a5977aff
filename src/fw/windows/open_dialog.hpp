#pragma once
// The system's open dialog for files or one folder.
#include "fw/types.hpp"
#include "util/result.hpp"

namespace ruva::fw::windows {

// Shows the dialog and waits while the user has it (a modal dialog): the picked paths as UTF-8
// file-system paths, nothing when the user cancelled, a failure text naming the call and its
// HRESULT when no dialog could be shown. The dialog runs on a thread of its own in a
// single-threaded apartment, whatever the calling thread's COM state.
util::Result<PickedPaths> pick_paths(const PickOptions& options);

}  // namespace ruva::fw::windows
