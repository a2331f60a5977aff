// The Windows end-to-end tests' eyes inside Wine: reads what a window's edit control holds and
// sets or reads the clipboard's Unicode text. Runs as one process for a whole test run, so a poll
// costs a line, not a Wine start. One request a line on standard input, one JSON answer a line:
//   text [CLASS]         the edit child of the first top-level window of CLASS (default Notepad):
//                        {"ok":true,"text":"...","units":[N,...],"selection":[start,end]} (the text's
//                        UTF-16 units: the text has U+FFFD for a lone surrogate)
//   clipboard            {"ok":true,"text":"..." or null,"sequence":N}
//   sequence             {"ok":true,"sequence":N}, without opening the clipboard (a poll that opened it
//                        could be what makes the program's own OpenClipboard fail)
//   set-clipboard TEXT   the rest of the line, UTF-8, as the clipboard's only format: {"ok":true,"sequence":N}
//   formats              every format on the clipboard in its order, with its bytes:
//                        {"ok":true,"sequence":N,"formats":[{"id":N,"name":"..." or null,"base64":"..."}]}
//                        (a format whose data is no memory block, a bitmap say, comes without "base64")
//   set-formats JSON     empties the clipboard and sets [{"id":N or "name":"...","base64":"..."}] in that
//                        order; a name is registered first: {"ok":true,"sequence":N}
//   hold-clipboard MS    opens the clipboard on a thread of its own and keeps it open MS milliseconds, as
//                        another program reading it does; answers once it is open: {"ok":true}
//   balloons             the notification balloons shown now (visible tooltip windows) and their texts:
//                        {"ok":true,"balloons":[{"window":N,"text":"..."}]}
//   set-text TEXT        notepad's edit control holds TEXT (the rest of the line), all of it selected: {"ok":true}
//   foreground           {"ok":true,"class":"...","process":N,"menu":false} of the foreground window; "menu"
//                        is true while its thread is in a menu (as after a lone Alt press and release)
//   paint [CLASS]        the window of CLASS paints what changed now, for a screenshot: {"ok":true}
//   window CLASS         a plain visible top-level window of that class, titled "e2e CLASS", on a thread
//                        of its own that serves its messages; it stands in for an application the system
//                        has under that class: {"ok":true}
//   close CLASS          asks the first top-level window of that class to close, as its close button
//                        does (posted: the answer does not wait for it): {"ok":true}
//   credential TARGET    the generic credential of that target name in the user's credential store:
//                        {"ok":true,"found":false} or {"ok":true,"found":true,"user":"...","secret":"..."}
//                        (the secret's blob read as UTF-16LE, as the program writes it)
//   shell-windows        what the shell's ShellWindows answers a program, asked as the program's
//                        shell-selection worker asks it (a thread in a single-threaded apartment):
//                        {"ok":true,"create":HRESULT,"createMs":N,"count":HRESULT or null,"windows":N}
//   quit
// The clipboard goes through the seam's Windows backend; finding windows and asking an edit control
// for its text are calls the seam has no use for, so they go to user32 directly.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <future>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "util/base64.hpp"
#include "util/json.hpp"
#include "util/thread.hpp"
#include "util/utf.hpp"
#include "win32/windows/windows_api.hpp"
#include "win32/windows/windows_calls.hpp"

namespace {

using ruva::util::Json;
namespace win32 = ruva::win32;

win32::Api& api() { return win32::windows::windows_api(); }

Json failure(std::string text) { return Json{{"ok", false}, {"error", std::move(text)}}; }

Json edit_text(const std::string& window_class) {
  auto name = ruva::util::utf8_to_utf16(window_class);
  if (!name) return failure("the class name is not UTF-8");
  HWND top = ::FindWindowW(win32::windows::wide(*name), nullptr);
  if (!top) return failure("no window of class " + window_class);
  HWND edit = ::FindWindowExW(top, nullptr, L"Edit", nullptr);
  if (!edit) return failure("the " + window_class + " window has no Edit child");
  // A timeout, so a hung target answers as a failure instead of hanging the probe.
  DWORD_PTR length = 0;
  if (!::SendMessageTimeoutW(edit, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 2000, &length))
    return failure("the Edit control did not answer WM_GETTEXTLENGTH");
  std::wstring buffer(length + 1, L'\0');
  DWORD_PTR copied = 0;
  if (!::SendMessageTimeoutW(edit, WM_GETTEXT, buffer.size(), reinterpret_cast<LPARAM>(buffer.data()), SMTO_ABORTIFHUNG,
                             2000, &copied))
    return failure("the Edit control did not answer WM_GETTEXT");
  DWORD start = 0, end = 0;
  ::SendMessageTimeoutW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end),
                        SMTO_ABORTIFHUNG, 2000, nullptr);
  std::u16string units(reinterpret_cast<const char16_t*>(buffer.data()), copied);
  // The units as well: the text shows a lone surrogate only as U+FFFD.
  Json unit_list = Json::array();
  for (char16_t unit : units) unit_list.push_back(static_cast<unsigned>(unit));
  return Json{{"ok", true},
              {"text", ruva::util::utf16_to_utf8_lossy(units)},
              {"units", std::move(unit_list)},
              {"selection", {start, end}}};
}

Json set_edit_text(const std::string& text) {
  auto units = ruva::util::utf8_to_utf16(text);
  if (!units) return failure("the text is not UTF-8");
  HWND top = ::FindWindowW(L"Notepad", nullptr);
  HWND edit = top ? ::FindWindowExW(top, nullptr, L"Edit", nullptr) : nullptr;
  if (!edit) return failure("no notepad with an Edit child");
  DWORD_PTR ignored = 0;
  if (!::SendMessageTimeoutW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(win32::windows::wide(*units)),
                             SMTO_ABORTIFHUNG, 2000, &ignored) ||
      !::SendMessageTimeoutW(edit, EM_SETSEL, 0, -1, SMTO_ABORTIFHUNG, 2000, &ignored))
    return failure("the Edit control did not take the text");
  return Json{{"ok", true}};
}

// Another process (the program, Wine's clipboard manager) may hold the clipboard for a moment.
bool open_clipboard(win32::HWND owner) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (api().OpenClipboard(owner)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

Json read_clipboard(win32::HWND owner) {
  if (!open_clipboard(owner)) return failure("the clipboard stayed open elsewhere");
  Json text = nullptr;
  if (win32::HANDLE block = api().GetClipboardData(win32::kCF_UNICODETEXT)) {
    if (const std::uint8_t* data = api().GlobalLock(block)) {
      std::u16string units(api().GlobalSize(block) / sizeof(char16_t), u'\0');
      std::memcpy(units.data(), data, units.size() * sizeof(char16_t));
      api().GlobalUnlock(block);
      if (auto nul = units.find(u'\0'); nul != std::u16string::npos) units.resize(nul);
      text = ruva::util::utf16_to_utf8_lossy(units);
    }
  }
  api().CloseClipboard();
  return Json{{"ok", true}, {"text", text}, {"sequence", api().GetClipboardSequenceNumber()}};
}

Json write_clipboard(win32::HWND owner, const std::string& text) {
  auto units = ruva::util::utf8_to_utf16(text);
  if (!units) return failure("the text is not UTF-8");
  const std::size_t bytes = (units->size() + 1) * sizeof(char16_t);
  win32::HGLOBAL block = api().GlobalAlloc(win32::kGMEM_MOVEABLE, bytes);
  if (!block) return failure("GlobalAlloc failed");
  std::uint8_t* data = api().GlobalLock(block);
  std::memcpy(data, units->c_str(), bytes);
  api().GlobalUnlock(block);
  if (!open_clipboard(owner)) {
    api().GlobalFree(block);
    return failure("the clipboard stayed open elsewhere");
  }
  const bool written = api().EmptyClipboard() && api().SetClipboardData(win32::kCF_UNICODETEXT, block);
  if (!written) api().GlobalFree(block);
  api().CloseClipboard();
  if (!written) return failure("the clipboard refused the text");
  return Json{{"ok", true}, {"sequence", api().GetClipboardSequenceNumber()}};
}

// A registered format's name; none for the predefined ones.
Json format_name(win32::UINT format) {
  wchar_t name[256];
  const int units = ::GetClipboardFormatNameW(format, name, 256);
  if (units <= 0) return nullptr;
  return ruva::util::utf16_to_utf8_lossy(std::u16string(reinterpret_cast<const char16_t*>(name), units));
}

Json read_formats(win32::HWND owner) {
  if (!open_clipboard(owner)) return failure("the clipboard stayed open elsewhere");
  Json formats = Json::array();
  for (win32::UINT format = api().EnumClipboardFormats(0); format != 0; format = api().EnumClipboardFormats(format)) {
    Json entry{{"id", format}, {"name", format_name(format)}};
    const bool gdi = format == win32::kCF_BITMAP || format == win32::kCF_METAFILEPICT ||
                     format == win32::kCF_PALETTE || format == win32::kCF_ENHMETAFILE;
    if (win32::HANDLE block = gdi ? 0 : api().GetClipboardData(format)) {
      if (const std::uint8_t* data = api().GlobalLock(block)) {
        entry["base64"] = ruva::util::base64_encode(data, api().GlobalSize(block));
        api().GlobalUnlock(block);
      }
    }
    formats.push_back(std::move(entry));
  }
  api().CloseClipboard();
  return Json{{"ok", true}, {"sequence", api().GetClipboardSequenceNumber()}, {"formats", std::move(formats)}};
}

Json write_formats(win32::HWND owner, const std::string& request) {
  auto entries = ruva::util::parse_json(request);
  if (!entries || !entries->is_array()) return failure("set-formats takes a JSON array");
  std::vector<std::pair<win32::UINT, std::vector<std::uint8_t>>> formats;
  for (const auto& entry : *entries) {
    win32::UINT format = entry.value("id", 0u);
    if (entry.contains("name")) {
      auto name = ruva::util::utf8_to_utf16(entry.value("name", std::string()));
      if (!name) return failure("a format name is not UTF-8");
      format = api().RegisterClipboardFormatW(*name);
    }
    auto bytes = ruva::util::base64_decode(entry.value("base64", ""));
    if (format == 0 || !bytes || bytes->empty()) return failure("a format has no id or no bytes: " + ruva::util::to_json_text(entry));
    formats.emplace_back(format, std::move(*bytes));
  }
  if (!open_clipboard(owner)) return failure("the clipboard stayed open elsewhere");
  bool written = api().EmptyClipboard();
  for (const auto& [format, bytes] : formats) {
    if (!written) break;
    win32::HGLOBAL block = api().GlobalAlloc(win32::kGMEM_MOVEABLE, bytes.size());
    if (std::uint8_t* data = block ? api().GlobalLock(block) : nullptr) {
      std::memcpy(data, bytes.data(), bytes.size());
      api().GlobalUnlock(block);
    }
    written = block && api().SetClipboardData(format, block);
    if (!written && block) api().GlobalFree(block);
  }
  api().CloseClipboard();
  if (!written) return failure("the clipboard refused a format");
  return Json{{"ok", true}, {"sequence", api().GetClipboardSequenceNumber()}};
}

// Another program that reads the clipboard keeps it open for a while; nobody else can open it then.
Json hold_clipboard(const std::string& milliseconds) {
  const int hold = std::atoi(milliseconds.c_str());
  if (hold <= 0) return failure("hold-clipboard takes a number of milliseconds");
  std::promise<bool> opened;
  auto ready = opened.get_future();
  ruva::util::spawn_detached("", [&opened, hold] {
    if (!open_clipboard(0)) return opened.set_value(false);
    opened.set_value(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(hold));
    api().CloseClipboard();
  });
  if (!ready.get()) return failure("the clipboard stayed open elsewhere");
  return Json{{"ok", true}};
}

BOOL CALLBACK collect_balloon(HWND window, LPARAM found) {
  wchar_t name[64];
  if (!::IsWindowVisible(window) || !::GetClassNameW(window, name, 64) || std::wcscmp(name, L"tooltips_class32") != 0)
    return TRUE;
  // A tooltip answers WM_GETTEXT with the text it shows.
  wchar_t text[512] = {};
  DWORD_PTR copied = 0;
  if (!::SendMessageTimeoutW(window, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 2000, &copied))
    copied = 0;
  std::u16string units(reinterpret_cast<const char16_t*>(text), copied);
  reinterpret_cast<Json*>(found)->push_back(
      Json{{"window", reinterpret_cast<std::uintptr_t>(window)}, {"text", ruva::util::utf16_to_utf8_lossy(units)}});
  return TRUE;
}

Json balloons() {
  Json found = Json::array();
  ::EnumWindows(collect_balloon, reinterpret_cast<LPARAM>(&found));
  return Json{{"ok", true}, {"balloons", std::move(found)}};
}

// Wine paints an edit control's change when its thread next idles; a screenshot taken before shows
// the old text. RDW_UPDATENOW has the window's thread paint before the call returns.
Json paint(const std::string& window_class) {
  auto name = ruva::util::utf8_to_utf16(window_class);
  if (!name) return failure("the class name is not UTF-8");
  HWND top = ::FindWindowW(win32::windows::wide(*name), nullptr);
  if (!top) return failure("no window of class " + window_class);
  if (!::RedrawWindow(top, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN)) return failure("RedrawWindow failed");
  return Json{{"ok", true}};
}

LRESULT CALLBACK stand_in_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_DESTROY) ::PostQuitMessage(0);
  return ::DefWindowProcW(window, message, wparam, lparam);
}

Json open_window(const std::string& window_class) {
  auto name = ruva::util::utf8_to_utf16(window_class);
  if (!name || name->empty()) return failure("the class name is missing or not UTF-8");
  std::promise<std::string> made;
  auto ready = made.get_future();
  ruva::util::spawn_detached("", [&made, name = *name] {
    WNDCLASSW kind{};
    kind.lpfnWndProc = stand_in_procedure;
    kind.hInstance = ::GetModuleHandleW(nullptr);
    kind.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    kind.lpszClassName = win32::windows::wide(name);
    ::RegisterClassW(&kind);  // already registered by an earlier request: the same class serves
    const std::u16string title = u"e2e " + name;
    // Low on the right: clear of the windows notepad and explorer open at the top left, so a click finds it.
    HWND window = ::CreateWindowExW(0, win32::windows::wide(name), win32::windows::wide(title), WS_OVERLAPPEDWINDOW,
                                    760, 700, 400, 240, nullptr, nullptr, kind.hInstance, nullptr);
    if (!window) return made.set_value("CreateWindowExW failed");
    ::ShowWindow(window, SW_SHOW);
    made.set_value("");
    MSG msg;
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) ::DispatchMessageW(&msg);
  });
  auto error = ready.get();
  if (!error.empty()) return failure(error);
  return Json{{"ok", true}};
}

Json close_window(const std::string& window_class) {
  auto name = ruva::util::utf8_to_utf16(window_class);
  if (!name) return failure("the class name is not UTF-8");
  HWND window = ::FindWindowW(win32::windows::wide(*name), nullptr);
  if (!window) return failure("no window of class " + window_class);
  if (!::PostMessageW(window, WM_CLOSE, 0, 0)) return failure("PostMessageW failed");
  return Json{{"ok", true}};
}

Json credential(const std::string& target) {
  auto name = ruva::util::utf8_to_utf16(target);
  if (!name) return failure("the target name is not UTF-8");
  std::optional<win32::CREDENTIALW> found;
  if (!api().CredReadW(*name, win32::kCRED_TYPE_GENERIC, 0, &found)) {
    if (api().GetLastError() == win32::kERROR_NOT_FOUND) return Json{{"ok", true}, {"found", false}};
    return failure("CredReadW failed with error " + std::to_string(api().GetLastError()));
  }
  if (!found) return failure("CredReadW succeeded without a credential");
  std::u16string secret(found->CredentialBlob.size() / 2, u'\0');
  std::memcpy(secret.data(), found->CredentialBlob.data(), secret.size() * 2);
  return Json{{"ok", true},
              {"found", true},
              {"user", ruva::util::utf16_to_utf8_lossy(found->UserName)},
              {"secret", ruva::util::utf16_to_utf8_lossy(secret)}};
}

Json shell_windows() {
  std::promise<Json> answered;
  auto answer = answered.get_future();
  ruva::util::spawn_detached("", [&answered] {
    const bool entered = win32::succeeded(api().CoInitializeEx(nullptr, win32::kCOINIT_APARTMENTTHREADED));
    Json out{{"ok", true}, {"count", nullptr}, {"windows", 0}};
    win32::ComObject windows = 0;
    const auto started = std::chrono::steady_clock::now();
    const win32::HRESULT created = api().CoCreateInstance_ShellWindows(&windows);
    out["create"] = static_cast<std::uint32_t>(created);
    out["createMs"] =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    if (win32::succeeded(created) && windows) {
      win32::LONG count = 0;
      out["count"] = static_cast<std::uint32_t>(api().IShellWindows_get_Count(windows, &count));
      out["windows"] = count;
      api().ShellObject_Release(windows);
    }
    if (entered) api().CoUninitialize();
    answered.set_value(std::move(out));
  });
  return answer.get();
}

Json foreground() {
  const win32::HWND window = api().GetForegroundWindow();
  if (!window) return Json{{"ok", true}, {"class", nullptr}, {"process", 0}, {"menu", false}};
  std::u16string name;
  const int units = api().GetClassNameW(window, name, 256);
  win32::DWORD process = 0;
  const win32::DWORD thread = api().GetWindowThreadProcessId(window, &process);
  GUITHREADINFO gui{};
  gui.cbSize = sizeof gui;
  const bool menu = ::GetGUIThreadInfo(thread, &gui) && (gui.flags & GUI_INMENUMODE) != 0;
  return Json{{"ok", true},
              {"class", units > 0 ? Json(ruva::util::utf16_to_utf8_lossy(name)) : Json(nullptr)},
              {"process", process},
              {"menu", menu}};
}

// The clipboard's owner while the probe writes it, on a thread of its own that answers the messages
// the system sends the owner (a later EmptyClipboard elsewhere waits for WM_DESTROYCLIPBOARD).
win32::HWND start_owner_thread(win32::DWORD& thread_id) {
  std::promise<std::pair<win32::HWND, win32::DWORD>> made;
  auto ready = made.get_future();
  ruva::util::spawn_detached("", [&made] {
    const win32::HWND window = api().CreateMessageWindow();
    made.set_value({window, api().GetCurrentThreadId()});
    win32::MSG msg;
    while (api().GetMessageW(&msg, 0, 0, 0) > 0) api().DispatchMessageW(&msg);
    if (window) api().DestroyWindow(window);
  });
  auto [window, id] = ready.get();
  thread_id = id;
  return window;
}

}  // namespace

int main() {
  win32::DWORD owner_thread = 0;
  const win32::HWND owner = start_owner_thread(owner_thread);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto space = line.find(' ');
    const std::string op = line.substr(0, space);
    const std::string rest = space == std::string::npos ? std::string() : line.substr(space + 1);
    if (op == "quit") break;
    const std::string window_class = rest.empty() ? "Notepad" : rest;
    const Json answer = op == "text"            ? edit_text(window_class)
                        : op == "paint"         ? paint(window_class)
                        : op == "clipboard"     ? read_clipboard(owner)
                        : op == "sequence"      ? Json{{"ok", true}, {"sequence", api().GetClipboardSequenceNumber()}}
                        : op == "set-clipboard" ? write_clipboard(owner, rest)
                        : op == "formats"       ? read_formats(owner)
                        : op == "set-formats"   ? write_formats(owner, rest)
                        : op == "hold-clipboard" ? hold_clipboard(rest)
                        : op == "balloons"      ? balloons()
                        : op == "set-text"      ? set_edit_text(rest)
                        : op == "foreground"    ? foreground()
                        : op == "window"        ? open_window(rest)
                        : op == "close"         ? close_window(rest)
                        : op == "shell-windows" ? shell_windows()
                        : op == "credential"    ? credential(rest)
                                                : failure("unknown request: " + op);
    const std::string text = ruva::util::to_json_text(answer) + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  }
  api().PostThreadMessageW(owner_thread, win32::kWM_QUIT, 0, 0);
  return 0;
}
