#include <algorithm>
#include <utility>
#include <vector>

#include "win32/windows/windows_api.hpp"
#include "win32/windows/windows_calls.hpp"

namespace ruva::win32::windows {

namespace {

// The handles of one start: the child's ends go once the child has its copies, ours only when
// the start failed; the last error of the failure survives the closing.
struct StartHandles {
  ::HANDLE child_input = nullptr, child_output = nullptr, child_error = nullptr, null_device = nullptr;
  ::HANDLE our_input = nullptr, our_output = nullptr;
  bool started = false;

  StartHandles() = default;
  StartHandles(const StartHandles &) = delete;
  StartHandles &operator=(const StartHandles &) = delete;
  ~StartHandles() {
    DWORD error = ::GetLastError();
    // The null device may stand for several streams: it is closed once, on its own.
    for (::HANDLE handle : {child_input, child_output})
      if (handle && handle != null_device) ::CloseHandle(handle);
    if (null_device) ::CloseHandle(null_device);
    if (!started)
      for (::HANDLE handle : {our_input, our_output})
        if (handle) ::CloseHandle(handle);
    ::SetLastError(error);
  }
};

// A pipe made uninheritable, then only the child's end opened to inheritance: our end can never
// reach a child, whatever another thread starts meanwhile.
bool make_pipe(bool child_reads, ::HANDLE &child_end, ::HANDLE &our_end) {
  ::HANDLE read_end = nullptr, write_end = nullptr;
  if (!::CreatePipe(&read_end, &write_end, nullptr, 0)) return false;
  child_end = child_reads ? read_end : write_end;
  our_end = child_reads ? write_end : read_end;
  return ::SetHandleInformation(child_end, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT) != FALSE;
}

::HANDLE open_null_device() {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  ::HANDLE device = ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  &inheritable, OPEN_EXISTING, 0, nullptr);
  // INVALID_HANDLE_VALUE spelled with the system's handle type: the seam's HANDLE is an integer.
  return device == reinterpret_cast<::HANDLE>(static_cast<LONG_PTR>(-1)) ? nullptr : device;
}

// A child's standard stream: a new pipe, or the null device shared by every such stream.
bool make_stream(ChildStream kind, bool child_reads, StartHandles &handles, ::HANDLE &child_end, ::HANDLE &our_end) {
  if (kind == ChildStream::Pipe) return make_pipe(child_reads, child_end, our_end);
  if (!handles.null_device) handles.null_device = open_null_device();
  child_end = handles.null_device;
  return handles.null_device != nullptr;
}

// PROC_THREAD_ATTRIBUTE_HANDLE_LIST: the child inherits these handles and no other inheritable
// handle of the program (each listed once).
class InheritedHandles {
 public:
  explicit InheritedHandles(std::vector<::HANDLE> handles) : handles_(std::move(handles)) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    memory_.resize(size);
    auto *list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(memory_.data());
    if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) return;
    list_ = list;
    if (!::UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                     handles_.size() * sizeof(::HANDLE), nullptr, nullptr))
      ok_ = false;
  }
  InheritedHandles(const InheritedHandles &) = delete;
  InheritedHandles &operator=(const InheritedHandles &) = delete;
  ~InheritedHandles() {
    if (list_) ::DeleteProcThreadAttributeList(list_);
  }
  // Nullptr with the last error when the list could not be made.
  LPPROC_THREAD_ATTRIBUTE_LIST list() const { return ok_ ? list_ : nullptr; }

 private:
  std::vector<::HANDLE> handles_;  // read by the list until it is deleted
  std::vector<unsigned char> memory_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
  bool ok_ = true;
};

}  // namespace

UINT WindowsApi::GetSystemDirectoryW(std::u16string &buffer) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    UINT length = ::GetSystemDirectoryW(path.data(), static_cast<UINT>(path.size()));
    if (length == 0) return 0;
    // Too small a buffer answers the size it needs, the terminating null included.
    if (length < path.size()) {
      buffer = utf16(path.data(), length);
      return length;
    }
    path.resize(length);
  }
}

BOOL WindowsApi::CreateProcessW(const std::u16string &application_name, const std::u16string &command_line,
                                DWORD creation_flags, const ChildStdio &stdio, ChildProcess *child) {
  if (stdio.error == ChildStream::Pipe) {
    // The seam hands the program no standard-error end; a pipe nobody reads would stall the child.
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  StartHandles handles;
  ::HANDLE no_end = nullptr;
  if (!make_stream(stdio.input, true, handles, handles.child_input, handles.our_input) ||
      !make_stream(stdio.output, false, handles, handles.child_output, handles.our_output) ||
      !make_stream(stdio.error, false, handles, handles.child_error, no_end))
    return FALSE;

  std::vector<::HANDLE> inherited;
  for (::HANDLE handle : {handles.child_input, handles.child_output, handles.child_error})
    if (std::find(inherited.begin(), inherited.end(), handle) == inherited.end()) inherited.push_back(handle);
  InheritedHandles attributes(std::move(inherited));
  if (!attributes.list()) return FALSE;

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = handles.child_input;
  startup.StartupInfo.hStdOutput = handles.child_output;
  startup.StartupInfo.hStdError = handles.child_error;
  startup.lpAttributeList = attributes.list();
  // CreateProcessW may write into the command line, so it gets a copy of its own.
  std::wstring line(command_line.begin(), command_line.end());
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(application_name.empty() ? nullptr : wide(application_name), line.data(), nullptr, nullptr,
                        TRUE, creation_flags | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, &startup.StartupInfo,
                        &started))
    return FALSE;

  handles.started = true;
  *child = ChildProcess{
      seam_handle(started.hProcess),  seam_handle(started.hThread),   started.dwProcessId, started.dwThreadId,
      seam_handle(handles.our_input), seam_handle(handles.our_output)};
  return TRUE;
}

BOOL WindowsApi::ReadFile(HANDLE file, void *buffer, DWORD to_read, DWORD *read) {
  ::DWORD count = 0;
  BOOL done = ::ReadFile(system_handle<::HANDLE>(file), buffer, to_read, &count, nullptr);
  if (read) *read = count;
  return done;
}

BOOL WindowsApi::WriteFile(HANDLE file, const void *buffer, DWORD to_write, DWORD *written) {
  const auto *bytes = static_cast<const char *>(buffer);
  DWORD total = 0;
  BOOL done = TRUE;
  // A pipe may take fewer bytes than offered; the seam promises all of them.
  while (done && total < to_write) {
    ::DWORD count = 0;
    done = ::WriteFile(system_handle<::HANDLE>(file), bytes + total, to_write - total, &count, nullptr);
    total += count;
    if (done && count == 0) break;  // nothing taken: the caller sees the shortfall in `written`
  }
  if (written) *written = total;
  return done;
}

}  // namespace ruva::win32::windows
