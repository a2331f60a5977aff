/*
 * Works on the real shell: opening creates an empty file in the temporary folder, has Explorer
 * select it and polls for a folder window. Closing needs the path that opening handed out, to
 * delete the file.
 */
#include "shell_views_rig.hpp"
#include "windows_rig.hpp"
// After windows_rig.hpp: the shell's calls are not in the lean <windows.h>.
#include <shellapi.h>

#include <chrono>
#include <thread>

namespace ruva::conformance::shell_rig {

HWND desktop() { return reinterpret_cast<HWND>(::GetShellWindow()); }

HWND open_folder_with_selection(std::u16string& path) {
  wchar_t folder[MAX_PATH];
  ::GetTempPathW(MAX_PATH, folder);
  // GetTempPathW ends the folder with a backslash, so the name follows directly; the process id
  // keeps test processes running side by side off each other's file.
  std::wstring file = std::wstring(folder) + L"ruva-shell-views-" + std::to_wstring(::GetCurrentProcessId()) + L".txt";
  ::HANDLE created =
      ::CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (reinterpret_cast<std::intptr_t>(created) == -1) return 0;  // INVALID_HANDLE_VALUE
  ::CloseHandle(created);
  // Set before the wait, so a caller that gets 0 after the timeout can still have the file
  // deleted.
  path.assign(file.begin(), file.end());
  std::wstring arguments = L"/select,\"" + file + L"\"";
  ::ShellExecuteW(nullptr, L"open", L"explorer.exe", arguments.c_str(), nullptr, SW_SHOWNORMAL);
  // Explorer opens the window on its own time: a bounded poll.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (::HWND window = ::FindWindowW(L"CabinetWClass", nullptr)) return reinterpret_cast<HWND>(window);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return 0;
}

void close_folder(HWND window, const std::u16string& path) {
  // Posting returns without waiting for Explorer to close the window; the file is deleted even
  // when there is no window.
  if (window) ::PostMessageW(reinterpret_cast<::HWND>(window), WM_CLOSE, 0, 0);
  ::DeleteFileW(reinterpret_cast<const wchar_t*>(path.c_str()));
}

}  // namespace ruva::conformance::shell_rig
