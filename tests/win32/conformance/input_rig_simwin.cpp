#include "backend_simwin.hpp"
#include "input_rig.hpp"
#include "win32/sim/apps/text_editor.hpp"

namespace ruva::conformance {

namespace {

WORD without_side(WORD vk) {
  switch (vk) {
    case win32::kVK_LSHIFT:
    case win32::kVK_RSHIFT:
      return win32::kVK_SHIFT;
    case win32::kVK_LCONTROL:
    case win32::kVK_RCONTROL:
      return win32::kVK_CONTROL;
    case win32::kVK_LMENU:
    case win32::kVK_RMENU:
      return win32::kVK_MENU;
    default:
      return vk;
  }
}

// SimWin's text editor, in the foreground; it takes input on SimWin's input thread.
class SimKeyTarget final : public KeyTarget {
 public:
  SimKeyTarget() : editor_(simwin().add_text_editor({})) { simwin().set_foreground(editor_->window()); }

  std::vector<Arrival> arrivals() override {
    std::vector<Arrival> out;
    for (const auto& event : editor_->received()) {
      if (event.vk != 0)
        out.push_back({without_side(event.vk), 0, event.up});
      else if (!event.up)  // a character comes with its press, as WM_CHAR does
        out.push_back({0, event.unit, false});
    }
    return out;
  }
  // SimWin's applications take their input on its one input thread: none can be held busy alone.
  void hold() override { ADD_FAILURE() << "SimWin's applications cannot be held busy"; }
  void release() override {}
  win32::DWORD thread_id() override { return simwin().GetWindowThreadProcessId(editor_->window(), nullptr); }

 private:
  std::shared_ptr<win32::sim::apps::TextEditor> editor_;
};

}  // namespace

std::unique_ptr<KeyTarget> open_key_target() { return std::make_unique<SimKeyTarget>(); }

}  // namespace ruva::conformance
