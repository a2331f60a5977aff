#pragma once
// A simulated text editor of another process: UTF-16 text with a selection (or a caret), copy with
// Ctrl+C, paste with Ctrl+V, Ctrl+Shift+V and Shift+Insert, typed characters, and a count of its
// menu activations. It tracks its own modifier keys from the input it receives, as a window's
// thread does, so a chord sent with stray modifiers reaches it as another chord.
#include <cstddef>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "win32/sim/apps/app.hpp"

namespace ruva::win32::sim::apps {

struct TextEditorSpec {
  std::u16string text;
  std::size_t selection_start = 0;  // equal ends: a caret
  std::size_t selection_end = 0;
  // A rich editor also reads "HTML Format" on Ctrl+V and Shift+Insert (Ctrl+Shift+V pastes plain text).
  bool rich = false;
  DWORD process_id = 5100;
  std::u16string class_name = u"SimTextEditor";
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

  void on_input(AppContext& context, const InputRecord& event) override;
  void on_menu_activation(AppContext& context) override;

 private:
  bool held(WORD left, WORD right) const { return down_.contains(left) || down_.contains(right); }
  void replace_selection(const std::u16string& with);
  void copy(AppContext& context);
  void paste(AppContext& context, bool rich);

  const HWND window_;
  const bool rich_;
  mutable std::mutex mutex_;
  std::u16string text_;
  std::size_t start_;
  std::size_t end_;
  std::set<WORD> down_;
  unsigned menu_activations_ = 0;
  unsigned failed_pastes_ = 0;
  std::vector<InputRecord> received_;
  std::vector<std::string> pasted_html_;
};

}  // namespace ruva::win32::sim::apps
