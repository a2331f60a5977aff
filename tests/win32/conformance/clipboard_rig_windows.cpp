// The clipboard rig on Windows: the other program is a thread of this process with a window of its
// own, calling the Windows API directly.
#include <atomic>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "clipboard_rig.hpp"
#include "windows_rig.hpp"

namespace ruva::conformance::clipboard_rig {

namespace {

constexpr wchar_t kOwnerClass[] = L"RuvaRigClipboardOwner";

// HWND_MESSAGE, spelled out: the macro's cast would name the seam's HWND in this namespace.
::HWND message_only_parent() { return reinterpret_cast<::HWND>(static_cast<LONG_PTR>(-3)); }

struct Rendering {
  UINT format = 0;
  std::vector<std::uint8_t> bytes;
  std::atomic<unsigned> renders{0};
};

HGLOBAL global_copy(const std::vector<std::uint8_t>& bytes) {
  HGLOBAL block = ::GlobalAlloc(GMEM_MOVEABLE, bytes.empty() ? 1 : bytes.size());
  if (!block) return nullptr;
  if (void* memory = ::GlobalLock(block)) {
    if (!bytes.empty()) std::memcpy(memory, bytes.data(), bytes.size());
    ::GlobalUnlock(block);
  }
  return block;
}

// WM_RENDERFORMAT: "The clipboard owner must not open the clipboard"; it sets the data at once.
LRESULT CALLBACK owner_procedure(::HWND window, ::UINT message, WPARAM wparam, LPARAM lparam) {
  auto* rendering = reinterpret_cast<Rendering*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (message == WM_RENDERFORMAT && rendering && wparam == rendering->format) {
    ++rendering->renders;
    if (HGLOBAL block = global_copy(rendering->bytes); block && !::SetClipboardData(rendering->format, block))
      ::GlobalFree(block);
    return 0;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

::HWND owner_window(Rendering* rendering) {
  static std::once_flag registered;
  std::call_once(registered, [] {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = owner_procedure;
    window_class.hInstance = ::GetModuleHandleW(nullptr);
    window_class.lpszClassName = kOwnerClass;
    ::RegisterClassExW(&window_class);
  });
  ::HWND window = ::CreateWindowExW(0, kOwnerClass, L"", 0, 0, 0, 0, 0, message_only_parent(), nullptr,
                                    ::GetModuleHandleW(nullptr), nullptr);
  if (window && rendering) ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(rendering));
  return window;
}

// Runs `copy` with the clipboard opened (and emptied) by a new window of a thread of its own; the
// window and thread end with it.
void copy_on_own_thread(const std::function<void()>& copy) {
  std::thread program([&] {
    ::HWND window = owner_window(nullptr);
    if (window && ::OpenClipboard(window)) {
      ::EmptyClipboard();
      copy();
      ::CloseClipboard();
    }
    if (window) ::DestroyWindow(window);
  });
  program.join();
}

class WindowsDelayedOwner final : public DelayedOwner {
 public:
  WindowsDelayedOwner(UINT format, std::vector<std::uint8_t> bytes) {
    rendering_.format = format;
    rendering_.bytes = std::move(bytes);
    std::promise<DWORD> started;
    auto thread_id = started.get_future();
    thread_ = std::thread([this, &started] {
      ::HWND window = owner_window(&rendering_);
      if (window && ::OpenClipboard(window)) {
        ::EmptyClipboard();
        ::SetClipboardData(rendering_.format, nullptr);
        ::CloseClipboard();
      }
      started.set_value(::GetCurrentThreadId());
      MSG message;
      while (::GetMessageW(&message, nullptr, 0, 0) > 0) ::DispatchMessageW(&message);
      // Leaves nothing to render behind: the next test starts from a clipboard without this owner.
      if (window && ::OpenClipboard(window)) {
        ::EmptyClipboard();
        ::CloseClipboard();
      }
      if (window) ::DestroyWindow(window);
    });
    thread_id_ = thread_id.get();
  }
  ~WindowsDelayedOwner() override {
    // The thread's queue exists since it made its window: the quit cannot be lost.
    ::PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
    thread_.join();
  }
  unsigned renders() const override { return rendering_.renders; }

 private:
  Rendering rendering_;
  DWORD thread_id_ = 0;
  std::thread thread_;
};

}  // namespace

void other_program_copies(const std::vector<Item>& items) {
  copy_on_own_thread([&] {
    for (const auto& item : items)
      if (HGLOBAL block = global_copy(item.bytes); block && !::SetClipboardData(item.format, block))
        ::GlobalFree(block);
  });
}

void other_program_copies_bitmap(UINT format) {
  copy_on_own_thread([&] {
    const std::uint32_t pixel = 0xFF000000;
    HBITMAP bitmap = ::CreateBitmap(1, 1, 1, 32, &pixel);
    if (bitmap && !::SetClipboardData(format, bitmap)) ::DeleteObject(bitmap);
  });
}

std::unique_ptr<DelayedOwner> other_program_copies_delayed(UINT format, std::vector<std::uint8_t> bytes) {
  return std::make_unique<WindowsDelayedOwner>(format, std::move(bytes));
}

}  // namespace ruva::conformance::clipboard_rig
