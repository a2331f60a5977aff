#pragma once
// A simulated text editor of another process: UTF-16 text with a selection (or a caret), copy with
// Ctrl+C or from its context menu (a right click opens it, the next left click picks Copy), paste with Ctrl+V, Ctrl+Shift+V and Shift+Insert, typed characters (Unicode input and
// the keys its message loop translates), and a count of its menu activations. It tracks its own
// modifier keys from the input it receives, as a window's thread does, so a chord sent with stray
// modifiers reaches it as another chord.
#include <cstddef>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "win32/sim/apps/app.hpp"

namespace ruva::win32::sim::apps {

// How the editor answers Ctrl+C.
struct CopyBehaviour {
  util::Clock::Duration delay{};  // the copy lands this long after the chord
  unsigned from_chord = 1;        // chords before this one copy nothing
  bool never = false;
  // The clipboard's owner after the copy: the editor's window, none, or `other_owner` (a window
  // of another process, as a clipboard tool might leave it).
  enum class Owner { Own, None, Other } owner = Owner::Own;
  HWND other_owner = 0;
  // The editor opens the clipboard at the chord and keeps it open until the delayed copy lands.
  bool holds_clipboard_while_copying = false;
  // The copy empties the clipboard and sets its data this long after, the clipboard open between
  // (a busy thread stopped inside its copy): the sequence number moves twice for one copy, and
  // another reader can see the first move.
  util::Clock::Duration sets_after_emptying{};
  // With nothing selected, the caret's line is copied (with its line break).
  bool copies_line_when_nothing_selected = false;
  // Files put beside the text as CF_HDROP (set, even empty, only when `with_files` is).
  bool with_files = false;
  std::vector<std::u16string> files;
};

struct TextEditorSpec {
  std::u16string text;
  std::size_t selection_start = 0;  // equal ends: a caret
  std::size_t selection_end = 0;
  // A rich editor also reads "HTML Format" on Ctrl+V and Shift+Insert (Ctrl+Shift+V pastes plain text).
  bool rich = false;
  DWORD process_id = 5100;
  std::u16string class_name = u"SimTextEditor";
  std::u16string image_path = u"C:\\Windows\\System32\\notepad.exe";
  bool elevated = false;  // runs as administrator
  CopyBehaviour copy;
};

class TextEditor final : public SimApp {
 public:
  TextEditor(HWND window, const TextEditorSpec& spec);

  HWND window() const { return window_; }
  std::u16string text() const;
  // Start and end of the selection (equal for a caret).
  std::pair<std::size_t, std::size_t> selection() const;
  unsigned menu_activations() const;
  // Every key and character that reached the editor, in order.
  std::vector<InputRecord> received() const;
  // Rich editor: the "HTML Format" bytes each rich paste found (empty when there were none).
  std::vector<std::string> pasted_html() const;
  // Pastes that found the clipboard open elsewhere and pasted nothing.
  unsigned failed_pastes() const;
  // When each Ctrl+C reached the editor, on util::clock().
  std::vector<util::Clock::Instant> copy_chord_times() const;
  void select(std::size_t start, std::size_t end);
  // Several selections at once (the first is the one input replaces); none: no selection at all.
  void set_selections(const std::vector<std::pair<std::size_t, std::size_t>>& selections);
  std::vector<std::pair<std::size_t, std::size_t>> selections() const;
  // A read-only editor ignores what is typed or pasted into it.
  void set_read_only(bool read_only);
  bool read_only() const;

  void on_input(AppContext& context, const InputRecord& event) override;
  void on_menu_activation(AppContext& context) override;
  void on_button(AppContext& context, const InputRecord& event) override;

 private:
  bool held(WORD left, WORD right) const { return down_.contains(left) || down_.contains(right); }
  void replace_selection(const std::u16string& with);
  // The character a key press types into the editor, if any.
  static std::optional<std::u16string> translated_character(WORD vk, bool ctrl, bool shift);
  // Ctrl+C, as the behaviour answers it.
  void copy_chord(AppContext& context);
  void copy(AppContext& context);
  HWND clipboard_owner() const;
  // What a copy now puts on the clipboard (nothing: the copy does nothing).
  std::optional<std::u16string> copied_text() const;
  void put_on_clipboard(AppContext& context, const std::optional<std::u16string>& text, bool opened);
  void set_copied_data(AppContext& context, const std::u16string& text);
  void paste(AppContext& context, bool rich);

  const HWND window_;
  const bool rich_;
  const CopyBehaviour behaviour_;
  std::vector<util::Clock::Instant> copy_chord_times_;
  mutable std::mutex mutex_;
  std::u16string text_;
  std::size_t start_;
  std::size_t end_;
  std::vector<std::pair<std::size_t, std::size_t>> more_selections_;
  bool no_selection_ = false;
  bool read_only_ = false;
  bool context_menu_open_ = false;
  std::set<WORD> down_;
  unsigned menu_activations_ = 0;
  unsigned failed_pastes_ = 0;
  std::vector<InputRecord> received_;
  std::vector<std::string> pasted_html_;
};

}  // namespace ruva::win32::sim::apps
