#include <windows.h>

#include <random>

#include "fw/instance_peer.hpp"

namespace testing_support {

ChannelPlace::ChannelPlace() {
  std::random_device seed;
  folder_ = L"\\\\.\\pipe\\ruva-si-" + std::to_wstring(seed()) + L"-";
}

ChannelPlace::~ChannelPlace() = default;

std::filesystem::path ChannelPlace::channel(const std::string& name) const {
  return folder_.native() + std::filesystem::path(name).native();
}

void ChannelPlace::use_as_runtime_folder() {}

struct RawPeer::Os {
  HANDLE pipe = INVALID_HANDLE_VALUE;
};

RawPeer::RawPeer(const std::filesystem::path& channel) : os_(std::make_unique<Os>()) {
  // The instance serves one peer at a time: wait while it finishes with the one before.
  for (int attempt = 0; attempt < 100; ++attempt) {
    os_->pipe = ::CreateFileW(channel.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (os_->pipe != INVALID_HANDLE_VALUE || ::GetLastError() != ERROR_PIPE_BUSY) return;
    ::WaitNamedPipeW(channel.c_str(), 10'000);
  }
}

RawPeer::~RawPeer() {
  if (os_->pipe != INVALID_HANDLE_VALUE) ::CloseHandle(os_->pipe);
}

bool RawPeer::connected() const { return os_->pipe != INVALID_HANDLE_VALUE; }

bool RawPeer::send(const std::string& bytes) {
  DWORD written = 0;
  return ::WriteFile(os_->pipe, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
         written == bytes.size();
}

// A pipe cannot be half closed: the instance answers one byte at most and closes, or closes.
std::string RawPeer::answer() {
  char c = 0;
  DWORD read = 0;
  if (!::ReadFile(os_->pipe, &c, 1, &read, nullptr) || read != 1) return "";
  return std::string(1, c);
}

std::optional<char> RawPeer::peek() {
  char c = 0;
  DWORD read = 0;
  if (!::PeekNamedPipe(os_->pipe, &c, 1, &read, nullptr, nullptr) || read != 1) return std::nullopt;
  return c;
}

}  // namespace testing_support
