// The single-instance channel on Windows: a named pipe that only this user may open and that
// refuses remote clients, a named mutex that serialises two starts, and the peer's user from
// the token of the process at the other end (each side checks the other).
#include <windows.h>
#include <sddl.h>
#include <shellapi.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

#include "fw/instance/instance_channel.hpp"
#include "fw/instance/instance_client.hpp"
#include "util/utf.hpp"

namespace ruva::fw {

namespace {

// How long one side waits for the other: a peer that sends nothing, a second start waiting for
// its acknowledgement or for a busy instance.
constexpr DWORD kPeerTimeoutMs = 10'000;
constexpr std::wstring_view kPipePrefix = L"\\\\.\\pipe\\";

std::wstring wide(std::string_view text) {
  auto utf16 = util::utf8_to_utf16(text).value_or(u"");
  return std::wstring(utf16.begin(), utf16.end());
}

std::string narrow(std::wstring_view text) {
  return util::utf16_to_utf8_lossy(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

std::string error_text(const std::string& what, DWORD code = ::GetLastError()) {
  wchar_t* buffer = nullptr;
  DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
      reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring message = length ? std::wstring(buffer, length) : std::wstring();
  if (buffer) ::LocalFree(buffer);
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' '))
    message.pop_back();
  return what + ": " + (message.empty() ? "error " + std::to_string(code) : narrow(message));
}

class Handle {
 public:
  explicit Handle(HANDLE handle = nullptr) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Handle& operator=(Handle&&) = delete;
  ~Handle() {
    if (handle_) ::CloseHandle(handle_);
  }
  HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  HANDLE handle_;
};

std::optional<std::string> user_of_token(HANDLE token) {
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  if (size == 0) return std::nullopt;
  std::string buffer(size, '\0');
  if (!::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return std::nullopt;
  wchar_t* sid = nullptr;
  if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) return std::nullopt;
  std::string text = narrow(sid);
  ::LocalFree(sid);
  return text;
}

std::optional<std::string> user_of_process(ULONG process_id) {
  Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id));
  if (!process) return std::nullopt;
  HANDLE token = nullptr;
  if (!::OpenProcessToken(process.get(), TOKEN_QUERY, &token)) return std::nullopt;
  Handle owned(token);
  return user_of_token(token);
}

// Security attributes that let only this user in: the pipe and the mutex are named in spaces
// every user of the machine shares.
class OwnUserOnly {
 public:
  OwnUserOnly() {
    auto sddl = wide("D:P(A;;GA;;;" + current_user_id() + ")");
    if (::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor_, nullptr))
      attributes_ = {sizeof attributes_, descriptor_, FALSE};
  }
  ~OwnUserOnly() {
    if (descriptor_) ::LocalFree(descriptor_);
  }
  OwnUserOnly(const OwnUserOnly&) = delete;
  OwnUserOnly& operator=(const OwnUserOnly&) = delete;
  SECURITY_ATTRIBUTES* get() { return descriptor_ ? &attributes_ : nullptr; }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  SECURITY_ATTRIBUTES attributes_{};
};

util::Result<std::wstring> pipe_name(const std::filesystem::path& path) {
  const std::wstring& name = path.native();
  if (!name.starts_with(kPipePrefix) || name.size() == kPipePrefix.size() ||
      name.find(L'\\', kPipePrefix.size()) != std::wstring::npos)
    return util::fail("not the name of a pipe: " + path.string());
  return name;
}

}  // namespace

namespace instance_channel {

namespace {

// Waits for an overlapped operation on `handle` that started (done or pending), at most
// `timeout` ms and not past `stop` (when given); an operation that does not finish in time is
// cancelled. The bytes moved, or nothing when it failed.
std::optional<DWORD> finish(HANDLE handle, OVERLAPPED& overlapped, DWORD timeout, HANDLE stop) {
  HANDLE events[] = {overlapped.hEvent, stop};
  DWORD woke = ::WaitForMultipleObjects(stop ? 2 : 1, events, FALSE, timeout);
  if (woke != WAIT_OBJECT_0) ::CancelIoEx(handle, &overlapped);
  DWORD moved = 0;
  if (!::GetOverlappedResult(handle, &overlapped, &moved, TRUE)) return std::nullopt;
  return moved;
}

// One end of a connected pipe. The server's end belongs to the listener: going away, it lets
// the client read its answer to the end (a disconnected pipe drops what was not read yet), then
// disconnects so the next client can come.
class PipePeer final : public Peer {
 public:
  // Client end: owns `pipe`.
  explicit PipePeer(Handle pipe) : owned_(std::move(pipe)), pipe_(owned_.get()) {}
  // Server end: `stop` cuts the wait for the client short.
  PipePeer(HANDLE pipe, HANDLE stop) : pipe_(pipe), stop_(stop) {}

  ~PipePeer() override {
    if (owned_) return;
    if (answered_) {
      char byte;
      while (transfer(&byte, 1, false).value_or(0) > 0) {
      }
    }
    ::DisconnectNamedPipe(pipe_);
  }

  bool write_all(std::string_view data) override {
    while (!data.empty()) {
      auto chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1 << 16));
      auto n = transfer(const_cast<char*>(data.data()), chunk, true);
      if (!n || *n == 0) return false;
      answered_ = true;
      data.remove_prefix(*n);
    }
    return true;
  }

  bool read_exact(char* data, std::size_t size) override {
    while (size > 0) {
      auto chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1 << 16));
      auto n = transfer(data, chunk, false);
      if (!n || *n == 0) return false;
      data += *n;
      size -= *n;
    }
    return true;
  }

  std::optional<std::string> peer_user() override {
    ULONG id = 0;
    bool known = owned_ ? ::GetNamedPipeServerProcessId(pipe_, &id) : ::GetNamedPipeClientProcessId(pipe_, &id);
    if (!known) return std::nullopt;
    return user_of_process(id);
  }

 private:
  std::optional<DWORD> transfer(char* data, DWORD size, bool write) {
    if (!event_) return std::nullopt;
    OVERLAPPED overlapped{};
    overlapped.hEvent = event_.get();
    BOOL started = write ? ::WriteFile(pipe_, data, size, nullptr, &overlapped)
                         : ::ReadFile(pipe_, data, size, nullptr, &overlapped);
    if (!started && ::GetLastError() != ERROR_IO_PENDING) return std::nullopt;
    return finish(pipe_, overlapped, kPeerTimeoutMs, stop_);
  }

  Handle owned_;
  HANDLE pipe_;
  HANDLE stop_ = nullptr;
  Handle event_{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  bool answered_ = false;
};

class PipeListener final : public Listener {
 public:
  explicit PipeListener(Handle pipe) : pipe_(std::move(pipe)) {}

  std::unique_ptr<Peer> accept() override {
    if (!connected_ || !stop_) return nullptr;
    for (;;) {
      if (::WaitForSingleObject(stop_.get(), 0) == WAIT_OBJECT_0) return nullptr;
      OVERLAPPED overlapped{};
      overlapped.hEvent = connected_.get();
      if (!::ConnectNamedPipe(pipe_.get(), &overlapped)) {
        DWORD error = ::GetLastError();
        if (error == ERROR_NO_DATA) {
          // The client came and went before we looked.
          ::DisconnectNamedPipe(pipe_.get());
          continue;
        }
        if (error == ERROR_IO_PENDING && !finish(pipe_.get(), overlapped, INFINITE, stop_.get())) {
          if (::WaitForSingleObject(stop_.get(), 0) == WAIT_OBJECT_0) return nullptr;
          ::DisconnectNamedPipe(pipe_.get());
          continue;
        }
        if (error != ERROR_IO_PENDING && error != ERROR_PIPE_CONNECTED) return nullptr;
      }
      return std::make_unique<PipePeer>(pipe_.get(), stop_.get());
    }
  }

  void stop() override { ::SetEvent(stop_.get()); }

 private:
  Handle pipe_;
  Handle connected_{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  Handle stop_{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
};

class NamedMutex final : public ClaimLock {
 public:
  explicit NamedMutex(Handle mutex) : mutex_(std::move(mutex)) {}

 private:
  // An abandoned mutex (its holder ended while claiming) is ours all the same.
  void acquire() override { ::WaitForSingleObject(mutex_.get(), INFINITE); }
  void release() override { ::ReleaseMutex(mutex_.get()); }

  Handle mutex_;
};

}  // namespace

util::Result<std::unique_ptr<Peer>> connect(const std::filesystem::path& path) {
  auto name = RUVA_TRY(pipe_name(path));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPeerTimeoutMs);
  for (;;) {
    // Identification only: a server is never allowed to act as us.
    Handle pipe(::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
    if (pipe) {
      auto peer = std::make_unique<PipePeer>(std::move(pipe));
      // Another user may have taken the name first: our arguments are not theirs to read.
      if (peer->peer_user() != current_user_id()) return util::fail("the channel " + path.string() + " belongs to another user");
      return std::unique_ptr<Peer>(std::move(peer));
    }
    DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return std::unique_ptr<Peer>();
    if (error != ERROR_PIPE_BUSY) return util::fail(error_text("connect to " + path.string(), error));
    // The instance is serving another start.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return util::fail("the running instance does not answer");
    if (!::WaitNamedPipeW(name.c_str(), static_cast<DWORD>(left.count())) && ::GetLastError() == ERROR_FILE_NOT_FOUND)
      return std::unique_ptr<Peer>();
  }
}

util::Result<std::unique_ptr<Listener>> listen(const std::filesystem::path& path) {
  auto name = RUVA_TRY(pipe_name(path));
  OwnUserOnly security;
  // The first instance or none: a pipe of that name that is still there is not ours to join.
  Handle pipe(::CreateNamedPipeW(
      name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 4096, 4096, 0, security.get()));
  if (!pipe) return util::fail(error_text("listen on " + path.string()));
  return std::unique_ptr<Listener>(std::make_unique<PipeListener>(std::move(pipe)));
}

util::Result<std::unique_ptr<ClaimLock>> claim_lock(const std::filesystem::path& path) {
  auto name = RUVA_TRY(pipe_name(path));
  auto mutex_name = L"Local\\" + name.substr(kPipePrefix.size()) + L".claim";
  OwnUserOnly security;
  Handle mutex(::CreateMutexW(security.get(), FALSE, mutex_name.c_str()));
  if (!mutex) return util::fail(error_text("the claim lock of " + path.string()));
  return std::unique_ptr<ClaimLock>(std::make_unique<NamedMutex>(std::move(mutex)));
}

}  // namespace instance_channel

std::string current_user_id() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  Handle owned(token);
  return user_of_token(token).value_or("");
}

util::Result<std::filesystem::path> instance_socket_path(std::string_view identifier) {
  if (identifier.empty() || identifier.find_first_of("/\\") != std::string_view::npos)
    return util::fail("the application identifier cannot name a pipe");
  auto user = current_user_id();
  if (user.empty()) return util::fail(error_text("the user of this process"));
  return std::filesystem::path(std::wstring(kPipePrefix) + wide(identifier) + L"-" + wide(user));
}

// The arguments as Windows hands them over (UTF-16), not as the C runtime narrowed them to the
// code page.
std::vector<std::string> launch_arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (!words) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.push_back(util::utf8_lossy(argv[i]));
    return args;
  }
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i) args.push_back(narrow(words[i]));
  ::LocalFree(words);
  return args;
}

}  // namespace ruva::fw
