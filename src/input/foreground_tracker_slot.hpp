#pragma once
// The foreground tracker's control record: set by its one successful start, taken by the stop.
#include <optional>
#include <string>
#include <variant>

#include "util/channel.hpp"
#include "util/guarded.hpp"
#include "util/once_slot.hpp"
#include "util/result.hpp"
#include "win32/types.hpp"

namespace ruva::input {

struct ForegroundTrackerState {
  std::optional<win32::DWORD> thread_id;                 // of "vexo-foreground-tracker"
  std::optional<util::Receiver<std::monostate>> stopped;  // one message once its loop ended
};

using ForegroundTrackerSlot = util::OnceSlot<util::Guarded<ForegroundTrackerState>>;
// The process's slot (a member of the foreground state).
ForegroundTrackerSlot& foreground_tracker_slot();

// Posts WM_QUIT to the tracker and waits at most 1 s for its confirmation. Fails with the text
// of what went wrong when the tracker did not stop cleanly; ok when it stopped or never ran.
util::Result<void> stop_foreground_tracker(ForegroundTrackerSlot& slot);

}  // namespace ruva::input
