#include "wine_differences.hpp"

#include <array>

namespace ruva::conformance {

namespace {
// Names are "<area>.<behaviour>"; keep them sorted by area.
constexpr auto kDifferences = std::to_array<WineDifference>({
    {"win_events.foreground_event", "never raises EVENT_SYSTEM_FOREGROUND when the foreground window changes"},
    {"win_events.unhook_from_another_thread", "lets any thread remove a win event hook, not only the one that set it"},
    {"window_manager.foreground_lock",
     "does not enforce the foreground lock: any process may bring its window to the front"},
    {"window_manager.gui_thread_info_without_queue",
     "answers GetGUIThreadInfo for a thread without a message queue instead of failing"},
});
}  // namespace

std::span<const WineDifference> wine_differences() { return kDifferences; }

}  // namespace ruva::conformance
