#include "win32/sim/apps/text_editor.hpp"

#include <algorithm>
#include <utility>

#include "win32/clipboard.hpp"
#include "win32/sim/apps/file_manager.hpp"

namespace ruva::win32::sim::apps {

TextEditor::TextEditor(HWND window, const TextEditorSpec& spec)
    : window_(window),
      rich_(spec.rich),
      behaviour_(spec.copy),
      text_(spec.text),
      start_(std::min(spec.selection_start, spec.text.size())),
      end_(std::clamp(spec.selection_end, start_, spec.text.size())) {}

std::u16string TextEditor::text() const {
  std::lock_guard g(mutex_);
  return text_;
}

std::pair<std::size_t, std::size_t> TextEditor::selection() const {
  std::lock_guard g(mutex_);
  return {start_, end_};
}

unsigned TextEditor::menu_activations() const {
  std::lock_guard g(mutex_);
  return menu_activations_;
}

std::vector<InputRecord> TextEditor::received() const {
  std::lock_guard g(mutex_);
  return received_;
}

std::vector<std::string> TextEditor::pasted_html() const {
  std::lock_guard g(mutex_);
  return pasted_html_;
}

unsigned TextEditor::failed_pastes() const {
  std::lock_guard g(mutex_);
  return failed_pastes_;
}

std::vector<util::Clock::Instant> TextEditor::copy_chord_times() const {
  std::lock_guard g(mutex_);
  return copy_chord_times_;
}

void TextEditor::select(std::size_t start, std::size_t end) {
  std::lock_guard g(mutex_);
  start_ = std::min(start, text_.size());
  end_ = std::clamp(end, start_, text_.size());
  more_selections_.clear();
  no_selection_ = false;
}

void TextEditor::set_selections(const std::vector<std::pair<std::size_t, std::size_t>>& selections) {
  std::lock_guard g(mutex_);
  more_selections_.clear();
  no_selection_ = selections.empty();
  for (std::size_t i = 0; i < selections.size(); ++i) {
    const std::size_t start = std::min(selections[i].first, text_.size());
    const std::size_t end = std::clamp(selections[i].second, start, text_.size());
    if (i == 0) {
      start_ = start;
      end_ = end;
    } else {
      more_selections_.emplace_back(start, end);
    }
  }
}

std::vector<std::pair<std::size_t, std::size_t>> TextEditor::selections() const {
  std::lock_guard g(mutex_);
  if (no_selection_) return {};
  std::vector<std::pair<std::size_t, std::size_t>> all{{start_, end_}};
  all.insert(all.end(), more_selections_.begin(), more_selections_.end());
  return all;
}

void TextEditor::set_read_only(bool read_only) {
  std::lock_guard g(mutex_);
  read_only_ = read_only;
}

bool TextEditor::read_only() const {
  std::lock_guard g(mutex_);
  return read_only_;
}

void TextEditor::on_menu_activation(AppContext&) {
  std::lock_guard g(mutex_);
  ++menu_activations_;
}

void TextEditor::on_input(AppContext& context, const InputRecord& event) {
  std::lock_guard g(mutex_);
  received_.push_back(event);
  if (event.vk == 0) {
    if (!event.up) replace_selection(std::u16string(1, event.unit));
    return;
  }
  if (event.up) {
    down_.erase(event.vk);
    return;
  }
  down_.insert(event.vk);
  const bool ctrl = held(kVK_LCONTROL, kVK_RCONTROL);
  const bool shift = held(kVK_LSHIFT, kVK_RSHIFT);
  // With Alt (AltGr on many layouts) or a Windows key the keys mean something else.
  if (held(kVK_LMENU, kVK_RMENU) || held(kVK_LWIN, kVK_RWIN)) return;
  if (ctrl && !shift && event.vk == 'C') copy_chord(context);
  if (ctrl && event.vk == 'V') paste(context, rich_ && !shift);
  if (!ctrl && shift && event.vk == kVK_INSERT) paste(context, rich_);
  if (auto typed = translated_character(event.vk, ctrl, shift)) replace_selection(*typed);
}

std::optional<std::u16string> TextEditor::translated_character(WORD vk, bool ctrl, bool shift) {
  // What the window's message loop makes of a key (TranslateMessage, US layout), as an edit
  // control takes it: Enter, and with Ctrl the line feed and carriage return of J and M, break
  // the line; other Ctrl chords type nothing.
  if (vk == kVK_RETURN || (ctrl && (vk == 'J' || vk == 'M'))) return u"\r\n";
  if (ctrl) return std::nullopt;
  if (vk >= 'A' && vk <= 'Z') return std::u16string(1, static_cast<char16_t>(shift ? vk : vk - 'A' + 'a'));
  if (vk >= '0' && vk <= '9') {
    static constexpr char16_t kShiftedDigits[] = u")!@#$%^&*(";
    return std::u16string(1, shift ? kShiftedDigits[vk - '0'] : static_cast<char16_t>(vk));
  }
  if (vk == kVK_SPACE) return u" ";
  return std::nullopt;
}

void TextEditor::replace_selection(const std::u16string& with) {
  if (read_only_) return;
  more_selections_.clear();
  no_selection_ = false;
  text_.replace(start_, end_ - start_, with);
  start_ = end_ = start_ + with.size();
}

std::optional<std::u16string> TextEditor::copied_text() const {
  if (start_ != end_) return text_.substr(start_, end_ - start_);
  if (!behaviour_.copies_line_when_nothing_selected) return std::nullopt;
  std::size_t begin = text_.rfind(u'\n', start_ == 0 ? 0 : start_ - 1);
  begin = (begin == std::u16string::npos || start_ == 0) ? 0 : begin + 1;
  std::size_t end = text_.find(u'\n', start_);
  std::u16string line = text_.substr(begin, end == std::u16string::npos ? std::u16string::npos : end - begin);
  if (!line.empty() && line.back() == u'\r') line.pop_back();
  return line + u"\r\n";
}

HWND TextEditor::clipboard_owner() const {
  switch (behaviour_.owner) {
    case CopyBehaviour::Owner::Own: return window_;
    case CopyBehaviour::Owner::None: return 0;
    case CopyBehaviour::Owner::Other: return behaviour_.other_owner;
  }
  return window_;
}

void TextEditor::on_button(AppContext& context, const InputRecord& event) {
  std::lock_guard g(mutex_);
  if (!event.up) return;
  if (event.vk == kVK_RBUTTON) {
    context_menu_open_ = true;
  } else if (event.vk == kVK_LBUTTON && std::exchange(context_menu_open_, false)) {
    copy(context);
  }
}

void TextEditor::copy_chord(AppContext& context) {
  copy_chord_times_.push_back(util::clock().now());
  if (behaviour_.never || copy_chord_times_.size() < behaviour_.from_chord) return;
  copy(context);
}

void TextEditor::copy(AppContext& context) {
  std::optional<std::u16string> text = copied_text();
  bool opened = false;
  if (behaviour_.holds_clipboard_while_copying) {
    if (!context.open_clipboard_as(clipboard_owner())) return;
    opened = true;
  }
  if (behaviour_.delay <= util::Clock::Duration::zero()) {
    put_on_clipboard(context, text, opened);
    return;
  }
  context.after(behaviour_.delay, [this, text, opened](AppContext& later) {
    std::lock_guard g(mutex_);
    put_on_clipboard(later, text, opened);
  });
}

void TextEditor::put_on_clipboard(AppContext& context, const std::optional<std::u16string>& text, bool opened) {
  if (!text) {
    if (opened) context.close_clipboard();
    return;
  }
  if (!opened && !context.open_clipboard_as(clipboard_owner())) return;
  if (!context.empty_clipboard()) {
    context.close_clipboard();
    return;
  }
  if (behaviour_.sets_after_emptying <= util::Clock::Duration::zero()) {
    set_copied_data(context, *text);
    return;
  }
  context.after(behaviour_.sets_after_emptying, [this, text = *text](AppContext& later) {
    std::lock_guard g(mutex_);
    set_copied_data(later, text);
  });
}

void TextEditor::set_copied_data(AppContext& context, const std::u16string& text) {
  std::vector<std::uint8_t> bytes;
  for (char16_t unit : text) {
    bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  bytes.push_back(0);
  bytes.push_back(0);
  if (behaviour_.with_files) context.set_clipboard(kCF_HDROP, hdrop_bytes(behaviour_.files));
  context.set_clipboard(kCF_UNICODETEXT, bytes);
  context.close_clipboard();
}

void TextEditor::paste(AppContext& context, bool rich) {
  if (!context.open_clipboard()) {
    ++failed_pastes_;
    return;
  }
  std::u16string pasted;
  if (auto bytes = context.clipboard_data(kCF_UNICODETEXT)) {
    // Like every reader of CF_UNICODETEXT, the text ends at the first zero unit.
    for (std::size_t i = 0; i + 1 < bytes->size(); i += 2) {
      char16_t unit = static_cast<char16_t>((*bytes)[i] | ((*bytes)[i + 1] << 8));
      if (unit == 0) break;
      pasted.push_back(unit);
    }
  }
  if (rich) {
    auto html = context.clipboard_data(context.register_clipboard_format(u"HTML Format"));
    pasted_html_.push_back(html ? std::string(html->begin(), html->end()) : std::string());
  }
  context.close_clipboard();
  replace_selection(pasted);
}

}  // namespace ruva::win32::sim::apps
