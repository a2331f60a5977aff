#pragma once
// The seam to the operating system, shaped like the Win32 calls the program makes: BOOL results
// with a thread's last error, status codes, handles. The algorithms above it (retries, error
// texts, codes) are written once against this interface; SimWin implements it on Linux.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "win32/types.hpp"

namespace ruva::win32 {

// Waits.
inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_TIMEOUT = 258;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;
inline constexpr DWORD INFINITE = 0xFFFFFFFF;

// Clipboard formats.
inline constexpr UINT CF_TEXT = 1;
inline constexpr UINT CF_BITMAP = 2;
inline constexpr UINT CF_UNICODETEXT = 13;
inline constexpr UINT CF_HDROP = 15;
inline constexpr UINT CF_DIB = 8;
inline constexpr UINT CF_DIBV5 = 17;

// Registry value types and the predefined key.
inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr HKEY HKEY_CURRENT_USER = 0x80000001;
inline constexpr DWORD RRF_RT_REG_SZ = 0x00000002;
inline constexpr DWORD RRF_RT_REG_DWORD = 0x00000010;
inline constexpr DWORD RRF_RT_ANY = 0x0000ffff;
inline constexpr DWORD REG_NOTIFY_CHANGE_LAST_SET = 0x00000004;

using HRESULT = std::int32_t;
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005);

// The shell's known folders the program uses.
enum class KnownFolder { RoamingAppData, LocalAppData, Downloads };

inline constexpr UINT SPI_GETHIGHCONTRAST = 0x0042;
inline constexpr DWORD HCF_HIGHCONTRASTON = 0x00000001;
struct HIGHCONTRASTW {
  UINT cbSize = 0;
  DWORD dwFlags = 0;
};

inline constexpr int SW_SHOWNORMAL = 1;

struct MSG {
  HWND hwnd = 0;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
};

// A registry value as read: its type and raw bytes (UTF-16LE with terminator for REG_SZ).
struct RegValue {
  DWORD type = REG_NONE;
  std::vector<std::uint8_t> data;
};

class Api {
 public:
  virtual ~Api() = default;

  virtual DWORD GetLastError() = 0;
  virtual void SetLastError(DWORD code) = 0;

  // Processes, threads, windows.
  virtual DWORD GetCurrentProcessId() = 0;
  virtual DWORD GetCurrentThreadId() = 0;
  virtual BOOL IsWindow(HWND hwnd) = 0;
  virtual BOOL IsWindowVisible(HWND hwnd) = 0;
  virtual BOOL IsIconic(HWND hwnd) = 0;
  // Answers the owning thread id (0 on failure) and stores the process id when asked.
  virtual DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* process_id) = 0;
  // Copies at most `max_units - 1` UTF-16 units; answers the number copied, 0 on failure.
  virtual int GetClassNameW(HWND hwnd, std::u16string& class_name, int max_units) = 0;
  virtual HWND GetForegroundWindow() = 0;
  virtual BOOL SetForegroundWindow(HWND hwnd) = 0;

  // Message queues. A thread has a queue once it called GetMessageW or PeekMessageW.
  virtual BOOL PostThreadMessageW(DWORD thread_id, UINT msg, WPARAM w, LPARAM l) = 0;
  // Blocks for the next message: > 0 for a message, 0 for WM_QUIT, -1 on failure.
  virtual BOOL GetMessageW(MSG* msg, HWND hwnd, UINT min, UINT max) = 0;
  virtual BOOL PeekMessageW(MSG* msg, HWND hwnd, UINT min, UINT max, bool remove) = 0;
  virtual void PostQuitMessage(int exit_code) = 0;

  // Kernel events (waitable).
  virtual HANDLE CreateEventW(bool manual_reset, bool initial_state) = 0;
  virtual BOOL SetEvent(HANDLE event) = 0;
  virtual BOOL CloseHandle(HANDLE handle) = 0;
  virtual DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) = 0;

  // Clipboard.
  virtual BOOL OpenClipboard(HWND owner) = 0;
  virtual BOOL CloseClipboard() = 0;
  virtual BOOL EmptyClipboard() = 0;
  virtual BOOL SetClipboardData(UINT format, std::vector<std::uint8_t> data) = 0;
  virtual std::optional<std::vector<std::uint8_t>> GetClipboardData(UINT format) = 0;
  virtual BOOL IsClipboardFormatAvailable(UINT format) = 0;
  virtual UINT EnumClipboardFormats(UINT previous) = 0;
  virtual UINT RegisterClipboardFormatW(const std::u16string& name) = 0;
  virtual DWORD GetClipboardSequenceNumber() = 0;
  virtual HWND GetOpenClipboardWindow() = 0;

  // System settings; SPI_GETHIGHCONTRAST fills a HIGHCONTRASTW whose cbSize is set.
  virtual BOOL SystemParametersInfoW(UINT action, UINT ui_param, void* pv_param, UINT win_ini) = 0;

  // Opens a document or link with its associated program; a value above 32 is success.
  virtual std::intptr_t ShellExecuteW(HWND owner, const std::u16string& verb, const std::u16string& file,
                                      const std::u16string& parameters, const std::u16string& directory,
                                      int show) = 0;

  // Shell folders.
  virtual HRESULT SHGetKnownFolderPath(KnownFolder folder, std::u16string* path) = 0;

  // Registry (current user only).
  virtual LSTATUS RegOpenKeyExW(HKEY root, const std::u16string& subkey, HKEY* result) = 0;
  virtual LSTATUS RegCreateKeyExW(HKEY root, const std::u16string& subkey, HKEY* result) = 0;
  virtual LSTATUS RegCloseKey(HKEY key) = 0;
  // `value->data` receives at most `*size` bytes; ERROR_MORE_DATA with the needed size otherwise.
  virtual LSTATUS RegGetValueW(HKEY root, const std::u16string& subkey, const std::u16string& value_name,
                               DWORD flags, RegValue* value, DWORD* size) = 0;
  virtual LSTATUS RegSetValueExW(HKEY key, const std::u16string& value_name, DWORD type,
                                 const std::vector<std::uint8_t>& data) = 0;
  virtual LSTATUS RegDeleteValueW(HKEY key, const std::u16string& value_name) = 0;
  // Signals `event` once the next time a value of `key` (or below, with `watch_subtree`) changes;
  // without `asynchronous` the call itself blocks until that change (`event` is then unused).
  virtual LSTATUS RegNotifyChangeKeyValue(HKEY key, bool watch_subtree, DWORD filter, HANDLE event,
                                          bool asynchronous) = 0;
};

// The process's operating-system interface, installed by the composition root (or a test).
Api& api();
void install_api(Api* api);

class ScopedApi {
 public:
  explicit ScopedApi(Api& a);
  ~ScopedApi();
  ScopedApi(const ScopedApi&) = delete;
  ScopedApi& operator=(const ScopedApi&) = delete;

 private:
  Api* previous_;
};

}  // namespace ruva::win32
