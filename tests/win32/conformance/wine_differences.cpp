#include "wine_differences.hpp"

#include <array>

namespace ruva::conformance {

namespace {
// Names are "<area>.<behaviour>"; keep them sorted by area.
constexpr auto kDifferences = std::to_array<WineDifference>({
    {"clipboard.delayed_render_moves_sequence",
     "the number moves when the owner announces a delayed format (SetClipboardData with NULL), not when it is "
     "rendered"},
    {"clipboard.set_data_without_owner",
     "SetClipboardData succeeds after EmptyClipboard on a clipboard opened without a window"},
    {"gdi.delete_selected_bitmap", "DeleteObject deletes a bitmap still selected into a memory DC and answers TRUE"},
    {"hooks.injected_alt_without_alt_down_flag",
     "low-level hooks get injected keys pressed with Alt held, and the Alt press itself, without LLKHF_ALTDOWN"},
    {"hooks.send_input_inside_hook_reenters",
     "SendInput inside a hook's call runs the hooks for the new events at once, inside the current call"},
    {"hotkeys.no_repeat", "MOD_NOREPEAT is ignored: each auto-repeated press posts WM_HOTKEY again"},
    {"hotkeys.reregistered_id_replaces",
     "registering an id the thread holds again replaces the old combination instead of keeping it"},
    {"input.extended_scan_code_to_left_key",
     "MapVirtualKeyEx MAPVK_VSC_TO_VK_EX answers the left-hand key for an 0xE0-prefixed scan code (0xE01D: "
     "VK_LCONTROL)"},
    {"input.unicode_release_without_up_flag",
     "low-level hooks get the release of a KEYEVENTF_UNICODE character without LLKHF_UP"},
    {"input.vk_to_scan_code_without_extended_prefix",
     "MapVirtualKeyEx MAPVK_VK_TO_VSC_EX answers extended keys' scan codes without the 0xE0 prefix (VK_LEFT: 0x4B)"},
    {"monitors.dpi_of_no_monitor",
     "GetDpiForMonitor of a handle that is no monitor answers S_OK with a DPI instead of E_INVALIDARG"},
    {"registry.get_value_terminates_strings",
     "RegGetValueW hands a REG_SZ value stored without its terminating null back without one"},
    {"sound.no_audio_device",
     "PlaySoundW answers FALSE for a whole in-memory WAV played synchronously: the test machine's Wine has no audio "
     "output device to open"},
    {"uia.cuiautomation_created", "CoCreateInstance(CLSID_CUIAutomation) answers REGDB_E_CLASSNOTREG: no client side"},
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
