#include "win32/sim/input_model.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "win32/sim/apps/app.hpp"
#include "win32/sim/hooks_model.hpp"

namespace ruva::win32::sim {

namespace {

// The US English layout: virtual key and scan code (0xE0nn for extended keys).
struct KeyScan {
  WORD vk;
  UINT scan;
};
constexpr std::array<KeyScan, 60> kUsKeys{{
    {'A', 0x1E},          {'B', 0x30},          {'C', 0x2E},          {'D', 0x20},          {'E', 0x12},
    {'F', 0x21},          {'G', 0x22},          {'H', 0x23},          {'I', 0x17},          {'J', 0x24},
    {'K', 0x25},          {'L', 0x26},          {'M', 0x32},          {'N', 0x31},          {'O', 0x18},
    {'P', 0x19},          {'Q', 0x10},          {'R', 0x13},          {'S', 0x1F},          {'T', 0x14},
    {'U', 0x16},          {'V', 0x2F},          {'W', 0x11},          {'X', 0x2D},          {'Y', 0x15},
    {'Z', 0x2C},          {'1', 0x02},          {'2', 0x03},          {'3', 0x04},          {'4', 0x05},
    {'5', 0x06},          {'6', 0x07},          {'7', 0x08},          {'8', 0x09},          {'9', 0x0A},
    {'0', 0x0B},          {kVK_BACK, 0x0E},      {kVK_TAB, 0x0F},       {kVK_RETURN, 0x1C},    {kVK_ESCAPE, 0x01},
    {kVK_SPACE, 0x39},     {kVK_LSHIFT, 0x2A},    {kVK_RSHIFT, 0x36},    {kVK_LCONTROL, 0x1D},  {kVK_RCONTROL, 0xE01D},
    {kVK_LMENU, 0x38},     {kVK_RMENU, 0xE038},   {kVK_LWIN, 0xE05B},    {kVK_RWIN, 0xE05C},    {kVK_APPS, 0xE05D},
    {kVK_INSERT, 0xE052},  {kVK_DELETE, 0xE053},  {kVK_HOME, 0xE047},    {kVK_END, 0xE04F},     {kVK_PRIOR, 0xE049},
    {kVK_NEXT, 0xE051},    {kVK_LEFT, 0xE04B},    {kVK_UP, 0xE048},      {kVK_RIGHT, 0xE04D},   {kVK_DOWN, 0xE050},
}};

// The key the layout gives either side of a modifier when sides do not matter.
WORD unsided(WORD vk) {
  switch (vk) {
    case kVK_LSHIFT:
    case kVK_RSHIFT: return kVK_SHIFT;
    case kVK_LCONTROL:
    case kVK_RCONTROL: return kVK_CONTROL;
    case kVK_LMENU:
    case kVK_RMENU: return kVK_MENU;
    default: return vk;
  }
}

std::optional<UINT> scan_of(WORD vk) {
  WORD left = InputModel::sided(vk, false);
  for (const auto& key : kUsKeys)
    if (key.vk == left) return key.scan;
  return std::nullopt;
}

std::optional<WORD> vk_of_scan(UINT scan) {
  for (const auto& key : kUsKeys)
    if (key.scan == scan) return key.vk;
  return std::nullopt;
}

}  // namespace

std::uint64_t InputModel::enqueue(const DesktopLock&, const std::vector<InputRecord>& events) {
  const DWORD now = HooksModel::tick_count();
  for (InputRecord event : events) {
    if (event.time == 0) event.time = now;
    pending_.push_back(event);
  }
  enqueued_ += events.size();
  return enqueued_;
}

InputRecord InputModel::take_next(const DesktopLock&) {
  InputRecord next = pending_.front();
  pending_.pop_front();
  return next;
}

void InputModel::update_key_state(const DesktopLock&, const InputRecord& event) {
  if (event.vk == 0) return;  // characters have no key
  if (event.up)
    down_.erase(event.vk);  // whoever sent it: an injected key-up clears a key the user holds
  else
    down_.insert(event.vk);
}

bool InputModel::shell_activates_menu(const DesktopLock&, const InputRecord& event) {
  const bool alt = event.vk == kVK_LMENU || event.vk == kVK_RMENU;
  const bool win = event.vk == kVK_LWIN || event.vk == kVK_RWIN;
  const bool alt_armed = lone_key_ == kVK_LMENU || lone_key_ == kVK_RMENU;
  if (!event.up) {
    bool alone = std::all_of(down_.begin(), down_.end(), [&](WORD vk) { return vk == event.vk; });
    // A key pressed with Ctrl down comes as WM_KEYDOWN, not WM_SYSKEYDOWN, and leaves a tap of Alt
    // pending: the Ctrl of a chord sent while the user holds Alt does not stop the menu opening
    // when that Alt is released.
    const bool control_down = down_.contains(kVK_LCONTROL) || down_.contains(kVK_RCONTROL);
    if (alt_armed && event.vk != 0 && !alt && control_down) return false;
    lone_key_ = (alt || win) && alone ? event.vk : 0;
    return false;
  }
  if (event.vk != lone_key_) {
    if (event.vk != 0) lone_key_ = 0;  // another key's release between ends the tap
    return false;
  }
  if (event.vk == 0) return false;
  lone_key_ = 0;
  if (win) {
    ++start_menu_openings_;
    return false;
  }
  return true;
}

SHORT InputModel::GetAsyncKeyState(const DesktopLock&, int vk) const {
  auto is_down = [&](WORD key) { return down_.contains(key); };
  bool down = false;
  switch (vk) {
    case kVK_SHIFT: down = is_down(kVK_LSHIFT) || is_down(kVK_RSHIFT); break;
    case kVK_CONTROL: down = is_down(kVK_LCONTROL) || is_down(kVK_RCONTROL); break;
    case kVK_MENU: down = is_down(kVK_LMENU) || is_down(kVK_RMENU); break;
    default: down = vk > 0 && vk < 0x100 && is_down(static_cast<WORD>(vk)); break;
  }
  return down ? static_cast<SHORT>(0x8000) : SHORT{0};
}

UINT InputModel::MapVirtualKeyExW(UINT code, UINT map_type, HKL layout) {
  if (layout != 0 && layout != kUsEnglishLayout) return 0;
  switch (map_type) {
    case kMAPVK_VK_TO_VSC: return scan_of(static_cast<WORD>(code)).value_or(0) & 0xFF;
    case kMAPVK_VK_TO_VSC_EX: return scan_of(static_cast<WORD>(code)).value_or(0);
    case kMAPVK_VSC_TO_VK: return unsided(vk_of_scan(code & 0xFF).value_or(0));
    case kMAPVK_VSC_TO_VK_EX: return vk_of_scan(code).value_or(0);
    case kMAPVK_VK_TO_CHAR:
      if ((code >= 'A' && code <= 'Z') || (code >= '0' && code <= '9') || code == kVK_SPACE) return code;
      return 0;
    default: return 0;
  }
}

WORD InputModel::sided(WORD vk, bool extended) {
  switch (vk) {
    case kVK_SHIFT: return kVK_LSHIFT;
    case kVK_CONTROL: return extended ? kVK_RCONTROL : kVK_LCONTROL;
    case kVK_MENU: return extended ? kVK_RMENU : kVK_LMENU;
    default: return vk;
  }
}

InputRecord InputModel::record_of(const KEYBDINPUT& event) {
  InputRecord record;
  record.up = (event.dwFlags & kKEYEVENTF_KEYUP) != 0;
  record.injected = true;
  record.extra_info = event.dwExtraInfo;
  record.time = event.time;
  const bool extended = (event.dwFlags & kKEYEVENTF_EXTENDEDKEY) != 0;
  if (event.dwFlags & kKEYEVENTF_UNICODE)
    record.unit = static_cast<char16_t>(event.wScan);
  else if (event.dwFlags & kKEYEVENTF_SCANCODE)
    record.vk = vk_of_scan(event.wScan | (extended ? 0xE000u : 0u)).value_or(0xFF);  // 0xFF: no key of the layout
  else
    record.vk = sided(event.wVk, extended);
  return record;
}

void InputModel::attach_app(const DesktopLock&, HWND window, std::shared_ptr<apps::SimApp> app) {
  apps_[window] = std::move(app);
}

void InputModel::schedule(const DesktopLock&, util::Clock::Instant due, HWND window,
                          std::function<void(apps::AppContext&)> work) {
  auto at = std::upper_bound(timed_.begin(), timed_.end(), due, [](auto d, const TimedWork& w) { return d < w.due; });
  timed_.insert(at, TimedWork{due, window, std::move(work)});
}

std::optional<InputModel::TimedWork> InputModel::take_due(const DesktopLock&, util::Clock::Instant now) {
  if (timed_.empty() || timed_.front().due > now) return std::nullopt;
  TimedWork next = std::move(timed_.front());
  timed_.erase(timed_.begin());
  return next;
}

std::shared_ptr<apps::SimApp> InputModel::app_of(const DesktopLock&, HWND window) const {
  auto it = apps_.find(window);
  return it == apps_.end() ? nullptr : it->second;
}

}  // namespace ruva::win32::sim
