#include "win32/sim/apps/terminal.hpp"

#include "win32/clipboard.hpp"

namespace ruva::win32::sim::apps {

std::u16string terminal_class_name(TerminalKind kind) {
  switch (kind) {
    case TerminalKind::Console: return u"ConsoleWindowClass";
    case TerminalKind::PuTTY: return u"PuTTY";
    case TerminalKind::Mintty: return u"mintty";
    case TerminalKind::WindowsTerminal: return u"CASCADIA_HOSTING_WINDOW_CLASS";
  }
  return u"";
}

std::u16string terminal_image_path(TerminalKind kind) {
  switch (kind) {
    case TerminalKind::Console: return u"C:\\Windows\\System32\\conhost.exe";
    case TerminalKind::PuTTY: return u"C:\\Program Files\\PuTTY\\putty.exe";
    case TerminalKind::Mintty: return u"C:\\Program Files\\Git\\usr\\bin\\mintty.exe";
    case TerminalKind::WindowsTerminal:
      return u"C:\\Program Files\\WindowsApps\\Microsoft.WindowsTerminal_1.21\\WindowsTerminal.exe";
  }
  return u"";
}

Terminal::Terminal(HWND window, const TerminalSpec& spec) : window_(window), selected_(spec.selected) {}

unsigned Terminal::interrupts() const {
  std::lock_guard g(mutex_);
  return interrupts_;
}

std::u16string Terminal::pasted() const {
  std::lock_guard g(mutex_);
  return pasted_;
}

void Terminal::on_input(AppContext& context, const InputRecord& event) {
  std::lock_guard g(mutex_);
  if (event.vk == kVK_LCONTROL || event.vk == kVK_RCONTROL) {
    ctrl_ = !event.up;
    return;
  }
  if (event.vk == kVK_LSHIFT || event.vk == kVK_RSHIFT) {
    shift_ = !event.up;
    return;
  }
  if (event.up) return;
  if (ctrl_ && event.vk == 'C') {
    if (selected_.empty()) {
      ++interrupts_;
      return;
    }
    if (!context.open_clipboard()) return;
    std::vector<std::uint8_t> bytes;
    for (char16_t unit : selected_) bytes.insert(bytes.end(), {static_cast<std::uint8_t>(unit & 0xFF), static_cast<std::uint8_t>(unit >> 8)});
    bytes.insert(bytes.end(), {0, 0});
    if (context.empty_clipboard()) context.set_clipboard(kCF_UNICODETEXT, bytes);
    context.close_clipboard();
    return;
  }
  if (!ctrl_ && shift_ && event.vk == kVK_INSERT) {
    if (!context.open_clipboard()) return;
    if (auto bytes = context.clipboard_data(kCF_UNICODETEXT)) {
      for (std::size_t i = 0; i + 1 < bytes->size(); i += 2) {
        char16_t unit = static_cast<char16_t>((*bytes)[i] | ((*bytes)[i + 1] << 8));
        if (unit == 0) break;
        pasted_.push_back(unit);
      }
    }
    context.close_clipboard();
  }
}

}  // namespace ruva::win32::sim::apps
