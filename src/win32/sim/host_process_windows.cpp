#include <windows.h>

#include <random>
#include <string>

#include "util/utf.hpp"
#include "win32/sim/host_process.hpp"

namespace {

std::wstring wide(std::string_view text) {
  auto utf16 = ruva::util::utf8_to_utf16(text).value_or(u"");
  return std::wstring(utf16.begin(), utf16.end());
}

// One argument as the child's C runtime splits its command line back into words.
std::wstring as_argument(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) return argument;
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote escaped; elsewhere they stand.
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

// This process's environment with `name` set to `value`, as CreateProcessW takes it.
std::wstring environment_with(const std::wstring& name, const std::wstring& value) {
  std::wstring block;
  if (wchar_t* strings = ::GetEnvironmentStringsW()) {
    for (const wchar_t* entry = strings; *entry; entry += std::wcslen(entry) + 1) {
      std::wstring_view text(entry);
      if (text.size() > name.size() && text[name.size()] == L'=' &&
          ::CompareStringOrdinal(entry, static_cast<int>(name.size()), name.c_str(), static_cast<int>(name.size()),
                                 TRUE) == CSTR_EQUAL)
        continue;
      block.append(text);
      block += L'\0';
    }
    ::FreeEnvironmentStringsW(strings);
  }
  block += name + L"=" + value;
  block += L'\0';
  block += L'\0';
  return block;
}

struct Inheritable {
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
};

// A pipe whose `child_end` the child inherits; ours stays with us.
bool make_pipe(::HANDLE& child_end, ::HANDLE& our_end, bool child_reads) {
  Inheritable inheritable;
  ::HANDLE read_end = nullptr, write_end = nullptr;
  if (!::CreatePipe(&read_end, &write_end, &inheritable.attributes, 0)) return false;
  child_end = child_reads ? read_end : write_end;
  our_end = child_reads ? write_end : read_end;
  ::SetHandleInformation(our_end, HANDLE_FLAG_INHERIT, 0);
  return true;
}

::HANDLE open_nul(bool for_reading) {
  Inheritable inheritable;
  return ::CreateFileW(L"NUL", for_reading ? GENERIC_READ : GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       &inheritable.attributes, OPEN_EXISTING, 0, nullptr);
}

void close_handle(::HANDLE& handle) {
  if (handle && handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  handle = nullptr;
}

::HANDLE as_handle(std::intptr_t value) { return reinterpret_cast<::HANDLE>(value); }

}  // namespace

namespace ruva::win32::sim::host {

std::expected<StartedChild, StartFailure> start_child(const ChildStart& start) {
  ::HANDLE child_input = nullptr, our_input = nullptr, child_output = nullptr, our_output = nullptr;
  if ((start.input_pipe && !make_pipe(child_input, our_input, true)) ||
      (start.output_pipe && !make_pipe(child_output, our_output, false))) {
    close_handle(child_input), close_handle(our_input), close_handle(child_output), close_handle(our_output);
    return std::unexpected(StartFailure::NoPipe);
  }
  // A stream without its pipe reads and writes nothing.
  if (!start.input_pipe) child_input = open_nul(true);
  if (!start.output_pipe) child_output = open_nul(false);
  ::HANDLE child_error = open_nul(false);

  std::wstring program = start.program.native();
  std::wstring command_line = as_argument(program);
  for (const auto& arg : start.args) command_line += L" " + as_argument(wide(arg));
  std::wstring environment = environment_with(wide(start.variable_name), wide(start.variable_value));

  // Only the child's three handles are inherited, not those of another child starting meanwhile.
  ::HANDLE inherited[] = {child_input, child_output, child_error};
  SIZE_T list_size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
  std::string list_memory(list_size, '\0');
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_memory.data());
  bool listed = ::InitializeProcThreadAttributeList(attributes, 1, 0, &list_size) &&
                ::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                            sizeof inherited, nullptr, nullptr);
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = child_input;
  startup.StartupInfo.hStdOutput = child_output;
  startup.StartupInfo.hStdError = child_error;
  startup.lpAttributeList = listed ? attributes : nullptr;
  PROCESS_INFORMATION process{};
  // No console: the child's streams are the pipes, and a console host started for it could hold
  // them open after the child ended, so a write would not see its reader gone.
  BOOL created = ::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                                  CREATE_UNICODE_ENVIRONMENT | DETACHED_PROCESS |
                                      (listed ? EXTENDED_STARTUPINFO_PRESENT : 0),
                                  environment.data(), nullptr, &startup.StartupInfo, &process);
  if (listed) ::DeleteProcThreadAttributeList(attributes);
  close_handle(child_input), close_handle(child_output), close_handle(child_error);
  if (!created) {
    close_handle(our_input), close_handle(our_output);
    return std::unexpected(StartFailure::NotStarted);
  }
  ::CloseHandle(process.hThread);
  StartedChild started{{reinterpret_cast<std::intptr_t>(process.hProcess), static_cast<DWORD>(process.dwProcessId)}};
  if (our_input) started.input = reinterpret_cast<PipeEnd>(our_input);
  if (our_output) started.output = reinterpret_cast<PipeEnd>(our_output);
  return started;
}

void kill_child(const Child& child) {
  ::TerminateProcess(as_handle(child.handle), 1);
  wait_child(child);
}

void wait_child(const Child& child) {
  ::WaitForSingleObject(as_handle(child.handle), INFINITE);
  ::CloseHandle(as_handle(child.handle));
}

PipeEnd duplicate(PipeEnd end) {
  ::HANDLE copy = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), as_handle(end), ::GetCurrentProcess(), &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
    return kNoPipe;
  return reinterpret_cast<PipeEnd>(copy);
}

void close(PipeEnd end) { ::CloseHandle(as_handle(end)); }

Transfer read(PipeEnd end, void* buffer, std::size_t size) {
  ::DWORD n = 0;
  if (!::ReadFile(as_handle(end), buffer, static_cast<::DWORD>(size), &n, nullptr))
    return {0, ::GetLastError() == ERROR_BROKEN_PIPE ? PipeStatus::OtherEndGone : PipeStatus::Failed};
  // A zero-byte read of a pipe means its writer is gone too.
  if (n == 0) return {0, PipeStatus::OtherEndGone};
  return {n, PipeStatus::Ok};
}

Transfer write(PipeEnd end, const void* buffer, std::size_t size) {
  const auto* bytes = static_cast<const char*>(buffer);
  std::size_t done = 0;
  while (done < size) {
    ::DWORD n = 0;
    if (!::WriteFile(as_handle(end), bytes + done, static_cast<::DWORD>(size - done), &n, nullptr)) {
      ::DWORD error = ::GetLastError();
      bool gone = error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE;
      return {done, gone ? PipeStatus::OtherEndGone : PipeStatus::Failed};
    }
    done += n;
  }
  return {done, PipeStatus::Ok};
}

std::filesystem::path make_temp_folder(const std::string& prefix) {
  std::error_code ec;
  auto temp = std::filesystem::temp_directory_path(ec);
  if (ec) return {};
  std::random_device seed;
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto folder = temp / (prefix + std::to_string(seed()));
    if (std::filesystem::create_directory(folder, ec)) return folder;
  }
  return {};
}

std::u16string own_executable() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    ::DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<::DWORD>(path.size()));
    if (length == 0) return u"";
    if (length < path.size()) return std::u16string(path.begin(), path.begin() + length);
    path.resize(path.size() * 2);
  }
}

DWORD own_process_id() { return static_cast<DWORD>(::GetCurrentProcessId()); }

}  // namespace ruva::win32::sim::host
