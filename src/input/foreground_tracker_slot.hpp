#pragma once
// The foreground tracker's process-wide record, read by the exit handler to stop the tracker.
#include <optional>
#include <string>
#include <variant>

#include "util/channel.hpp"
#include "util/guarded.hpp"
#include "util/once_slot.hpp"
#include "win32/api.hpp"

namespace input {

struct ForegroundTrackerState {
  std::optional<win32::DWORD> thread_id;                 // of "vexo-foreground-tracker"
  std::optional<util::Receiver<std::monostate>> stopped;  // one message once its loop ended
};

using ForegroundTrackerSlot = util::OnceSlot<util::Guarded<ForegroundTrackerState>>;
ForegroundTrackerSlot& foreground_tracker_slot();

// Posts WM_QUIT to the tracker and waits at most 1 s for its confirmation. Answers the failure
// text when the tracker did not stop cleanly; nothing when it stopped or never ran.
std::optional<std::string> shut_down_foreground_tracker(ForegroundTrackerSlot& slot);

}  // namespace input
