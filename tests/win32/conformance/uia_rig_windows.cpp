/*
 * Creates a frame window with an edit control on a new thread, which returns the frame's handle
 * through a promise and then pumps messages. The running thread is kept in a map under that
 * handle. Closing posts WM_APP to the frame, which ends the pump, and then joins the thread.
 */
#include <future>
#include <map>
#include <thread>

#include "uia_rig.hpp"
#include "windows_rig.hpp"

namespace ruva::conformance::uia_rig {

namespace {
// Each field's window runs on a thread of its own that pumps its messages, since UI Automation
// asks the window's thread for the field while the test's thread waits for the answer.
std::map<HWND, std::thread> field_threads;
}  // namespace

HWND focused_field(const std::u16string& text, std::size_t start, std::size_t end) {
  std::promise<HWND> made;
  auto window = made.get_future();
  std::thread thread([&made, text, start, end] {
    ::HWND frame = ::CreateWindowExW(0, L"STATIC", L"ruva field", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 400, 200,
                                     nullptr, nullptr, nullptr, nullptr);
    ::HWND edit = frame ? ::CreateWindowExW(0, L"EDIT", reinterpret_cast<const wchar_t*>(text.c_str()),
                                            WS_CHILD | WS_VISIBLE | ES_MULTILINE, 0, 0, 380, 180, frame, nullptr,
                                            nullptr, nullptr)
                        : nullptr;
    if (!edit) {
      if (frame) ::DestroyWindow(frame);
      made.set_value(0);
      return;
    }
    ::SetForegroundWindow(frame);
    ::SetFocus(edit);
    ::SendMessageW(edit, EM_SETSEL, start, static_cast<LPARAM>(end));
    // Reported only after the focus and selection calls, so the caller does not query a
    // half-prepared field.
    made.set_value(reinterpret_cast<HWND>(frame));
    ::MSG msg;
    // Leaving the loop lets this thread destroy the frame, since DestroyWindow works only on the
    // creating thread.
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
      if (msg.message == WM_CLOSE || (msg.hwnd == frame && msg.message == WM_APP)) break;
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
    ::DestroyWindow(frame);
  });
  HWND frame = window.get();
  if (frame) {
    field_threads.emplace(frame, std::move(thread));
  } else {
    // A std::thread destroyed while still joinable terminates the process.
    thread.join();
  }
  return frame;
}

void close_field(HWND window) {
  auto found = field_threads.find(window);
  // A zero or already closed window is ignored.
  if (found == field_threads.end()) return;
  ::PostMessageW(reinterpret_cast<::HWND>(window), WM_APP, 0, 0);
  found->second.join();
  field_threads.erase(found);
}

}  // namespace ruva::conformance::uia_rig
