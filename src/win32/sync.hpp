/*
 * Declares an interface for creating, signalling, closing and waiting on kernel events, with the
 * wait results and the endless timeout as constants.
 */
#pragma once
// Kernel events and waits on them.
#include "win32/types.hpp"

namespace ruva::win32 {

inline constexpr DWORD kWAIT_OBJECT_0 = 0;
inline constexpr DWORD kWAIT_TIMEOUT = 258;
// Equal to kINFINITE in value, but this is a wait's result and kINFINITE its timeout argument.
inline constexpr DWORD kWAIT_FAILED = 0xFFFFFFFF;
inline constexpr DWORD kINFINITE = 0xFFFFFFFF;

class Sync {
 public:
  virtual ~Sync() = default;

  virtual HANDLE CreateEventW(bool manual_reset, bool initial_state) = 0;
  virtual BOOL SetEvent(HANDLE event) = 0;
  virtual BOOL CloseHandle(HANDLE handle) = 0;
  virtual DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) = 0;
};

Sync& sync();

}  // namespace ruva::win32
