#pragma once
// COM apartments: a thread enters one before it uses any COM object (UI Automation, the shell's
// windows and views) and leaves it once per successful entry, S_FALSE included.
#include "win32/types.hpp"

namespace ruva::win32 {

inline constexpr HRESULT kS_FALSE = 1;
inline constexpr HRESULT kE_OUTOFMEMORY = static_cast<HRESULT>(0x8007000E);
inline constexpr HRESULT kRPC_E_CHANGED_MODE = static_cast<HRESULT>(0x80010106);

inline constexpr DWORD kCOINIT_MULTITHREADED = 0x0;
inline constexpr DWORD kCOINIT_APARTMENTTHREADED = 0x2;
inline constexpr DWORD kCOINIT_DISABLE_OLE1DDE = 0x4;
inline constexpr DWORD kCOINIT_SPEED_OVER_MEMORY = 0x8;
// The bit of a COINIT value that names the threading model; the others are hints.
inline constexpr DWORD kCOINIT_THREADING_MODEL = kCOINIT_APARTMENTTHREADED;

constexpr bool succeeded(HRESULT hr) { return hr >= 0; }
constexpr bool failed(HRESULT hr) { return hr < 0; }

class Com {
 public:
  virtual ~Com() = default;

  // S_OK on the thread's first entry, S_FALSE when it is already in an apartment of that kind
  // (both need a CoUninitialize), RPC_E_CHANGED_MODE when it is in the other kind (needs none).
  // Only the threading model decides the kind: the hint flags may differ between calls.
  virtual HRESULT CoInitializeEx(void* reserved, DWORD coinit) = 0;
  virtual void CoUninitialize() = 0;
};

Com& com();

}  // namespace ruva::win32
