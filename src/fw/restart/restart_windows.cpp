// Restart on Windows: the command line as the process got it, a new process by CreateProcessW.
#include <windows.h>
#include <shellapi.h>

#include <string>

#include "fw/restart/restart.hpp"
#include "util/utf.hpp"

namespace ruva::fw {

namespace {

std::string narrow(const wchar_t* text) {
  std::wstring_view view(text);
  return util::utf16_to_utf8_lossy(std::u16string_view(reinterpret_cast<const char16_t*>(view.data()), view.size()));
}

std::wstring own_executable() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

}  // namespace

std::vector<std::string> current_process_arguments() {
  int count = 0;
  wchar_t** words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> args;
  if (!words) return args;
  for (int i = 0; i < count; ++i) args.push_back(narrow(words[i]));
  ::LocalFree(words);
  return args;
}

util::Result<void> relaunch_current_process() {
  auto exe = own_executable();
  if (exe.empty()) return util::fail("the program's own file is unknown");
  // The command line as it came, so that the new start splits it into the same arguments.
  std::wstring command_line = ::GetCommandLineW();
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  // No handle of ours is inherited; a console, if any, is shared as it is with any child.
  if (!::CreateProcessW(exe.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &started))
    return util::fail("the program could not be started: error " + std::to_string(::GetLastError()));
  ::CloseHandle(started.hThread);
  ::CloseHandle(started.hProcess);
  return {};
}

}  // namespace ruva::fw
