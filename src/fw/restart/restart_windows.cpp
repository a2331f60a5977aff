// Restart on Windows: the command line as the process got it, a new process by CreateProcessW.
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cwchar>
#include <string>
#include <string_view>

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

std::wstring wide(const std::string& text) {
  auto utf16 = util::utf8_to_utf16(text).value_or(u"");
  return std::wstring(utf16.begin(), utf16.end());
}

// A variable's name in a "NAME=value" entry; the system's own entries ("=C:=C:\\...") start
// with '=' as part of the name.
std::wstring_view name_of(std::wstring_view entry) {
  auto end = entry.find(L'=', 1);
  return entry.substr(0, end == std::wstring_view::npos ? entry.size() : end);
}

int compare_names(std::wstring_view a, std::wstring_view b) {
  return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE);
}

// This process's environment block with `also` set: "NAME=value" entries, each ended by a NUL,
// sorted by name without regard to case as the system expects, and a NUL after the last.
std::wstring environment_with(const std::vector<EnvironmentVariable>& also) {
  std::vector<std::wstring> entries;
  if (wchar_t* block = ::GetEnvironmentStringsW()) {
    for (const wchar_t* entry = block; *entry; entry += std::wcslen(entry) + 1) entries.emplace_back(entry);
    ::FreeEnvironmentStringsW(block);
  }
  for (const auto& [name, value] : also) {
    auto set = wide(name);
    std::erase_if(entries, [&](const std::wstring& entry) { return compare_names(name_of(entry), set) == CSTR_EQUAL; });
    entries.push_back(set + L"=" + wide(value));
  }
  std::ranges::stable_sort(entries, [](const std::wstring& a, const std::wstring& b) {
    return compare_names(name_of(a), name_of(b)) == CSTR_LESS_THAN;
  });
  std::wstring out;
  for (const auto& entry : entries) out.append(entry).push_back(L'\0');
  out.push_back(L'\0');
  return out;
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

util::Result<void> relaunch_current_process(const std::vector<EnvironmentVariable>& also) {
  auto exe = own_executable();
  if (exe.empty()) return util::fail("the program's own file is unknown");
  // The command line as it came, so that the new start splits it into the same arguments.
  std::wstring command_line = ::GetCommandLineW();
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  // Without variables to set, the new process gets this one's environment as it is.
  std::wstring environment = also.empty() ? std::wstring() : environment_with(also);
  // No handle of ours is inherited; a console, if any, is shared as it is with any child.
  if (!::CreateProcessW(exe.c_str(), command_line.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                        also.empty() ? nullptr : environment.data(), nullptr, &startup, &started))
    return util::fail("the program could not be started: error " + std::to_string(::GetLastError()));
  ::CloseHandle(started.hThread);
  ::CloseHandle(started.hProcess);
  return {};
}

}  // namespace ruva::fw
