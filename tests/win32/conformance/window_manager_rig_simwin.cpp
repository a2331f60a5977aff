#include "backend_simwin.hpp"
#include "window_manager_rig.hpp"

namespace ruva::conformance {

namespace {

class SimThreadWindow final : public ThreadWindow {
 public:
  explicit SimThreadWindow(const std::u16string& class_name)
      : hwnd_(simwin().add_window({.process_id = 0, .class_name = class_name})) {
    thread_ = simwin().GetWindowThreadProcessId(hwnd_, nullptr);
    simwin().set_thread_focus(hwnd_, hwnd_, 0);
  }
  ~SimThreadWindow() override { destroy(); }
  HWND hwnd() const override { return hwnd_; }
  DWORD thread_id() const override { return thread_; }
  void minimize() override { simwin().set_window_minimized(hwnd_, true); }
  void hide() override { simwin().set_window_visible(hwnd_, false); }
  void destroy() override { simwin().close_window(hwnd_); }

 private:
  HWND hwnd_;
  DWORD thread_ = 0;
};

class SimOtherProgram final : public OtherProgram {
 public:
  SimOtherProgram() : editor_(simwin().add_text_editor({.process_id = kProcess, .class_name = kOtherProgramClass})) {}
  HWND window() const override { return editor_->window(); }
  DWORD process_id() const override { return kProcess; }
  std::u16string image_path() const override { return win32::sim::apps::TextEditorSpec{}.image_path; }
  void end() override {
    simwin().close_window(editor_->window());
    simwin().set_process(kProcess, {.image_path = image_path(), .alive = false});
  }

 private:
  static constexpr DWORD kProcess = 7300;
  std::shared_ptr<win32::sim::apps::TextEditor> editor_;
};

}  // namespace

std::unique_ptr<ThreadWindow> open_thread_window(const std::u16string& class_name) {
  return std::make_unique<SimThreadWindow>(class_name);
}

std::unique_ptr<OtherProgram> start_other_program() { return std::make_unique<SimOtherProgram>(); }

void user_activates(HWND hwnd) { simwin().user_activates(hwnd); }

bool eventually(const std::function<bool()>& holds) { return holds(); }

bool own_process_elevated() { return false; }

}  // namespace ruva::conformance
