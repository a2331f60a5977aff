#include <windows.h>

#include <fmt/format.h>

#include "system/diagnostics/panic_hook.hpp"
#include "util/file.hpp"

namespace ruva::system::diagnostics {

namespace {

// "module.exe+0x1f2e [0x...]": the release build carries no symbols, and a module offset is what
// a debugger needs to find the frame again.
std::string describe_frame(void* address) {
  HMODULE module = nullptr;
  wchar_t name[MAX_PATH];
  if (::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           static_cast<LPCWSTR>(address), &module) &&
      ::GetModuleFileNameW(module, name, MAX_PATH) > 0) {
    auto file = util::path_to_utf8(std::filesystem::path(name).filename());
    auto offset = static_cast<const char*>(address) - reinterpret_cast<const char*>(module);
    return fmt::format("{}+{:#x} [{}]", file, offset, address);
  }
  return fmt::format("{}", address);
}

}  // namespace

std::string capture_backtrace() {
  void* frames[128];
  const USHORT count = ::RtlCaptureStackBackTrace(0, 128, frames, nullptr);
  std::string out;
  for (USHORT i = 0; i < count; ++i) out += fmt::format("{:4}: {}\n", i, describe_frame(frames[i]));
  return out;
}

}  // namespace ruva::system::diagnostics
