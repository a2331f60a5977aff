#pragma once
// SimWin: an in-process simulated Windows desktop with real threads. It implements every area
// of the seam as a façade over one Desktop (a model per area under one lock); scenario controls
// set the desktop up, and `faults()` injects the failures the program must handle.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "win32/api.hpp"
#include "win32/sim/apps/file_manager.hpp"
#include "win32/sim/apps/screenshot_tool.hpp"
#include "win32/sim/apps/terminal.hpp"
#include "win32/sim/apps/text_editor.hpp"
#include "win32/sim/desktop.hpp"
#include "win32/sim/faults.hpp"
#include "win32/sim/input_pipeline.hpp"

namespace ruva::win32::sim {

class SimWin final : public Api {
 public:
  SimWin();
  ~SimWin() override;

  // ---- faults: failures, delays and holds by Win32 operation ----
  Faults& faults() { return faults_; }

  // ---- scenario controls: processes and windows ----
  DWORD own_process_id() const { return desktop_.threads.own_process_id(); }
  // A window of our own process or of another one; answers its handle.
  HWND add_window(WindowSpec spec);
  void close_window(HWND hwnd);
  void set_foreground(HWND hwnd);
  void set_window_visible(HWND hwnd, bool visible);
  void set_window_minimized(HWND hwnd, bool minimized);

  // The user brings `hwnd` to the foreground, and Windows raises EVENT_SYSTEM_FOREGROUND
  // (set_foreground changes the foreground without an event).
  void user_activates(HWND hwnd);
  // A control inside `parent`: a window of the same thread and process.
  HWND add_child_window(HWND parent, std::u16string class_name);
  // The handle now names a window of another program: its old window closed and Windows reused
  // the number.
  void reuse_window_handle(HWND hwnd, WindowSpec spec);
  // The focus and the caret window (0: none) of the thread that owns `window`.
  void set_thread_focus(HWND window, HWND focus, HWND caret);
  void set_foreground_policy(ForegroundPolicy policy);
  // Every AttachThreadInput call so far, and the thread pairs attached now.
  std::vector<AttachCall> attach_log() const;
  std::size_t thread_attachments() const;
  unsigned bring_to_top_calls() const;
  // Event hooks installed now; blocks until exactly `n` are.
  std::size_t live_win_event_hooks() const;
  void wait_for_live_win_event_hooks(std::size_t n) const;
  // Every event callback that ran (and returned), with the thread it ran on; blocks until `n` ran.
  std::vector<DeliveredWinEvent> delivered_win_events() const;
  void wait_for_win_events(std::size_t n) const;

  // ---- scenario controls: processes ----
  // A process of another program: its executable, elevation and whether it still runs.
  void set_process(DWORD process_id, ProcessSpec spec);
  // Our own process's elevation (not elevated unless set).
  void set_own_elevation(Elevation elevation);
  // Process and token handles opened and not closed.
  std::size_t open_process_handles() const;

  // The path GetModuleFileNameW answers for the executable (by default the real one).
  void set_executable_path(std::u16string path);

  // ---- scenario controls: message queues ----
  // "thread ignores quit": WM_QUIT posted to that thread is accepted and then dropped.
  void thread_ignores_quit(DWORD thread_id, bool ignores = true);
  // Messages posted to `thread_id` so far, WM_QUIT included (whether or not delivered).
  std::vector<MSG> posted_to(DWORD thread_id) const;
  // Blocks until `thread_id` has a message queue (it called GetMessageW or PeekMessageW).
  void wait_for_queue(DWORD thread_id) const;

  // ---- scenario controls: clipboard ----
  // Another program copies: it opens the clipboard (with `write.owner`, on that window's thread),
  // empties it and sets the items in order, then closes it. Panics when the clipboard is open.
  void copy_as_other_program(const ClipboardWrite& write);
  // The stored formats in order, read without opening (synthesized ones left out).
  std::vector<ClipboardItem> clipboard_content() const;
  // Windows synthesizes text formats from one another (CF_UNICODETEXT, CF_TEXT, CF_OEMTEXT, and
  // CF_LOCALE) and CF_DIB, CF_DIBV5 and CF_BITMAP from one another; on unless switched off, for a
  // test that must see exactly the formats that were set.
  void synthesize_clipboard_formats(bool on = true);
  // GlobalSize of the next `times` clipboard blocks of `format` answers `extra` bytes more than
  // the block holds.
  void overstate_clipboard_size(UINT format, SIZE_T extra, unsigned times = 1);
  // Global memory blocks allocated and neither freed nor taken by the clipboard.
  std::size_t loose_global_blocks() const;
  // Blocks until the clipboard is closed and its sequence number is no longer `since`; answers it.
  DWORD wait_for_clipboard_change(DWORD since) const;

  // ---- scenario controls: keyboard and applications ----
  // The user presses or releases a key (VK_CONTROL is the left one). Returns at once, as the
  // keyboard does: the event is handled on the input thread (see wait_input_idle).
  void user_key_down(WORD vk);
  void user_key_up(WORD vk);
  // The user presses or lets go of a mouse button (kVK_LBUTTON, kVK_RBUTTON, kVK_MBUTTON) in the
  // foreground window: in the stream with the keys, seen by no keyboard hook; GetAsyncKeyState
  // shows the button held between the two.
  void user_button_down(WORD button);
  void user_button_up(WORD button);
  // Blocks until every event in the input stream went through the pipeline.
  void wait_input_idle() const;
  // Every event that entered the pipeline, in order.
  std::vector<InputRecord> input_log() const;
  std::vector<WORD> keys_down() const;
  unsigned start_menu_openings() const;
  // ---- scenario controls: hot keys and low-level hooks ----
  // Another application holds the combination (RegisterHotKey's MOD_ values and a virtual key).
  void hold_hotkey_as_other_application(UINT modifiers, UINT vk);
  // Every hot key registered now, ours and other applications' (thread 0).
  std::vector<HotkeyRegistration> hotkey_registrations() const;
  // How long the input thread waits for a hook's answer (300 ms unless set).
  void set_hook_timeout(util::Clock::Duration timeout);
  std::size_t installed_hooks() const;
  // The module handle each installed hook was given, in installation order.
  std::vector<HMODULE> installed_hook_modules() const;
  // A text editor of another process (`spec.process_id`), its window not yet in the foreground.
  // Its process runs `spec.image_path`, elevated when asked; its thread's focus and caret are in
  // its window. Injected input does not reach an elevated application unless we are elevated
  // too, while SendInput still answers the full count.
  std::shared_ptr<apps::TextEditor> add_text_editor(const apps::TextEditorSpec& spec);
  // Explorer ("CabinetWClass") or the desktop ("Progman", "WorkerW"), of explorer.exe; no caret.
  std::shared_ptr<apps::FileManager> add_file_manager(const apps::FileManagerSpec& spec);
  // A console, PuTTY, mintty or Windows Terminal window with its executable; it has a caret.
  std::shared_ptr<apps::Terminal> add_terminal(const apps::TerminalSpec& spec);

  // ---- scenario controls: the system screenshot tool ----
  // What the next start of the tool does (starts take the scripts in order); a start without a
  // script stays open and copies nothing.
  void script_screenshot_tool(apps::ScreenshotToolScript script);
  // The tool's windows, one per start, in order (closed ones too).
  std::vector<HWND> screenshot_tool_starts() const;

  // ---- scenario controls: system settings and shell ----
  // "high contrast on/off" as the system setting reports it.
  void set_high_contrast(bool on);
  // The double-click time GetDoubleClickTime reports (500 ms unless set).
  void set_double_click_time(UINT ms);
  // Every sound handed to PlaySoundW that played, in order.
  std::vector<PlayedSound> played_sounds() const;
  // Blocks until at least `count` sounds have played; answers them.
  std::vector<PlayedSound> wait_for_played_sounds(std::size_t count) const;
  // Known folders start at the user's XDG folders; tests point them elsewhere.
  void set_known_folder(KnownFolder folder, const std::string& path);
  // What the shell was asked to open, in order.
  std::vector<std::u16string> shell_opened() const;
  // Every ShellExecuteW call with its verb and parameters, in order.
  std::vector<ShellExecution> shell_executions() const;
  // Where shell opens go besides the record (the program hands links to the host desktop). The
  // handler's answer is ShellExecuteW's: a code of 32 or less when no program could open it.
  void set_shell_open_handler(std::function<std::intptr_t(const std::u16string&)> handler);
  // Sets an environment variable (nothing removes it). "APPDATA" and "LOCALAPPDATA" follow the
  // known folders and "TEMP" and "TMP" name the host's temporary folder until they are set.
  void set_environment_variable(const std::u16string& name, std::optional<std::u16string> value);

  // ---- scenario controls: registry (as another program or the user would change it) ----
  // The current user's settings of a fresh desktop (colour scheme keys and values).
  void add_standard_user_settings();
  void set_registry_string(const std::u16string& subkey, const std::u16string& name, const std::u16string& value);
  void set_registry_dword(const std::u16string& subkey, const std::u16string& name, DWORD value);
  std::optional<RegValue> registry_value(const std::u16string& subkey, const std::u16string& name) const;
  // Any type and bytes (an odd size, no terminating zero, REG_EXPAND_SZ, ...).
  void set_registry_value(const std::u16string& subkey, const std::u16string& name, RegValue value);
  // Key handles open now (every caller should close what it opened) and the values written
  // through RegSetValueExW so far (an entry left as it is was not written again).
  std::size_t registry_open_keys() const;
  std::size_t registry_value_writes() const;
  // Blocks until at least `n` registry change notifications are registered.
  void wait_for_registry_waiters(std::size_t n) const;

  // ---- scenario controls: credential manager ----
  // A credential as another program (or an earlier product) left it; blobs may be any bytes.
  void seed_credential(CREDENTIALW credential);
  std::optional<CREDENTIALW> credential(const std::u16string& target_name) const;
  // Calls about `target_name` so far, failed ones included.
  CredentialCalls credential_calls(const std::u16string& target_name) const;
  // Calls about every target together.
  CredentialCalls credential_calls() const;
  // The target names of every CredDeleteW call so far, in order.
  std::vector<std::u16string> credential_delete_log() const;
  // The `from_read`-th read of `target_name` from now on (1 is the next), and the `times` - 1
  // after it, find `blob` instead of what is stored (the vault answering another value).
  void answer_credential_reads(const std::u16string& target_name, std::vector<std::uint8_t> blob,
                               unsigned from_read = 1, unsigned times = 1);
  // Keeps the vault in `path` (owner-only, replaced atomically on every change), starting from
  // what the file holds. A file that cannot be read is left alone and the vault is unavailable
  // (ERROR_NO_SUCH_LOGON_SESSION), so nothing stored now is lost at exit.
  util::Result<void> keep_credentials_in(const std::filesystem::path& path);

  // ---- scenario controls: COM apartments ----
  // The next CoInitializeEx answers `hr` (S_FALSE: the thread was already inside).
  void answer_next_co_initialize(HRESULT hr);
  ComCounts com_counts() const;

  // ---- scenario controls: the shell's folder views ----
  // Another tab or pane of the Explorer window (or the desktop) `root`: a visible or hidden
  // "SHELLDLL_DefView" child with its item list inside, the last in the shell's order.
  ShellViewWindows add_shell_view(HWND root, ShellViewSpec spec);
  std::vector<ShellViewWindows> shell_views_of(HWND root) const;
  // The user selects other items in the view whose window is `view`.
  void select_in_view(HWND view, std::vector<ShellItem> selected);
  ShellObjectCounts shell_object_counts() const;

  // ---- scenario controls: taskbar ----
  // "pinning allowed" (IsPinningAllowed), "pinned" (IsCurrentAppPinnedAsync) and whether the
  // user agrees to a pin request; allowed, not pinned and agreeing at start.
  void set_taskbar_pinning_allowed(bool allowed);
  void set_taskbar_pinned(bool pinned);
  void set_user_accepts_taskbar_pin(bool accepts);
  bool taskbar_pinned() const;
  // Pin requests that reached Windows (asked the user).
  unsigned taskbar_pin_requests() const;
  // Blocks until at least `n` pin requests reached Windows.
  void wait_for_taskbar_pin_requests(unsigned n) const;
  // How often the process's multithreaded apartment was asked for (CoIncrementMTAUsage).
  unsigned mta_usage() const;
  // Runtime objects handed out and not released.
  std::size_t live_runtime_objects() const;

  // ---- scenario controls: displays ----
  // A monitor; answers its handle. The first at (0, 0) is the primary one.
  HMONITOR add_monitor(MonitorSpec spec);
  // The monitor is unplugged / switched to another mode.
  void remove_monitor(HMONITOR monitor);
  void set_monitor_mode(HMONITOR monitor, std::uint32_t width, std::uint32_t height);
  // The process's DPI awareness as Shcore reports it (per-monitor aware unless set).
  void set_process_dpi_awareness(PROCESS_DPI_AWARENESS awareness);
  // Whether Shcore.dll loads and has its DPI functions (it does unless set).
  void set_shcore(ShcoreState state);
  // Paints the virtual desktop: `bgra` holds width × height pixels, rows top-down.
  void paint_screen(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height,
                    std::span<const std::uint8_t> bgra);
  void fill_screen(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height, Bgra color);
  Bgra screen_pixel(std::int32_t x, std::int32_t y) const;
  // Device contexts and bitmaps handed out and not freed.
  std::size_t live_gdi_objects() const;
  // A value below HKEY_LOCAL_MACHINE ("CurrentBuildNumber" and the like).
  void set_machine_registry_value(const std::u16string& subkey, const std::u16string& name, RegValue value);
  void set_machine_registry_string(const std::u16string& subkey, const std::u16string& name,
                                   const std::u16string& value);

  // ---- scenario controls: child processes ----
  // A file at `path` (a planted copy of a program, say). Only the system's PowerShell starts;
  // a program name is searched for as Windows searches, so a bare name can find a planted file.
  // The shell opens planted files too.
  void plant_file(const std::u16string& path);
  // The current folder of our process (searched for bare program names).
  void set_current_directory(std::u16string path);
  // How the PowerShell stand-in answers from its next request on, and the Explorer selection it reports.
  void set_powershell(PowerShellFixture fixture);
  // Every CreateProcessW call so far, in order.
  std::vector<SpawnRecord> spawn_log() const;
  // Blocks until at least `n` CreateProcessW calls were made.
  void wait_for_spawns(std::size_t n) const;
  // Every script a PowerShell child received, in order, without the end-marker statement.
  std::vector<std::string> powershell_requests() const;
  // The user ends every running child (as in the task manager); returns once they are gone.
  void kill_children();
  // Blocks until every running child has ended by itself.
  void wait_children_exited();
  // Pipe ends and process and thread handles not closed yet.
  std::size_t open_child_handles() const;

  // ---- scenario controls: UI Automation ----
  // The editor's window exposes a text field (an Edit or Document element, a password box, ...)
  // over the editor's own text, selections and read-only flag; it is where the window's focus is.
  void expose_uia_field(const std::shared_ptr<apps::TextEditor>& editor, UiaFieldSpec spec = {});
  // A browser: a "Chrome_WidgetWin_1" window of the browser's process whose focused Document
  // lives in a renderer process, `window_position` elements up its raw-view chain from the window.
  std::shared_ptr<apps::TextEditor> add_browser(const BrowserSpec& spec);
  // The field's provider answers HasKeyboardFocus / IsOffscreen so from now on.
  void set_uia_field_focus(HWND window, bool has_keyboard_focus);
  void set_uia_field_offscreen(HWND window, bool offscreen);
  // UI Automation objects handed out and not released (error information left on threads too).
  std::size_t uia_live_references() const;

  // ---- Thread ----
  DWORD GetLastError() override;
  void SetLastError(DWORD code) override;
  DWORD GetCurrentProcessId() override { return own_process_id(); }
  DWORD GetCurrentThreadId() override;
  DWORD FormatMessageW(DWORD flags, DWORD message_id, DWORD language_id, std::u16string& buffer) override;
  DWORD GetModuleFileNameW(HMODULE module, std::u16string& buffer, DWORD size) override;
  HMODULE GetModuleHandleW(const char16_t* name) override;

  // ---- WindowManager ----
  BOOL IsWindow(HWND hwnd) override;
  BOOL IsWindowVisible(HWND hwnd) override;
  BOOL IsIconic(HWND hwnd) override;
  DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* process_id) override;
  int GetClassNameW(HWND hwnd, std::u16string& class_name, int max_units) override;
  HWND GetForegroundWindow() override;
  // Follows the foreground policy; a change raises EVENT_SYSTEM_FOREGROUND.
  BOOL SetForegroundWindow(HWND hwnd) override;
  BOOL BringWindowToTop(HWND hwnd) override;
  // Refused (ERROR_ACCESS_DENIED) toward a thread of an elevated process while we are not
  // elevated, and (ERROR_INVALID_PARAMETER) toward a thread that owns no window and is not ours.
  BOOL AttachThreadInput(DWORD attach, DWORD attach_to, BOOL do_attach) override;
  BOOL GetGUIThreadInfo(DWORD thread_id, GUITHREADINFO* info) override;
  // An invisible window of our process owned by the calling thread (simwin_message_windows.cpp).
  HWND CreateMessageWindow() override;
  // Refused (ERROR_ACCESS_DENIED) for a window of another thread, as Windows refuses it.
  BOOL DestroyWindow(HWND hwnd) override;

  // ---- WinEvents ----
  // Callbacks run only inside the hooking thread's GetMessageW (unfiltered, or with a filter
  // that lets every message through), never for windows of our process with
  // WINEVENT_SKIPOWNPROCESS.
  HWINEVENTHOOK SetWinEventHook(DWORD event_min, DWORD event_max, HMODULE module, WINEVENTPROC callback,
                                DWORD process_id, DWORD thread_id, DWORD flags) override;
  BOOL UnhookWinEvent(HWINEVENTHOOK hook) override;

  // ---- ProcessInfo ----
  HANDLE OpenProcess(DWORD desired_access, BOOL inherit_handle, DWORD process_id) override;
  BOOL QueryFullProcessImageNameW(HANDLE process, DWORD flags, std::u16string& name, DWORD* size) override;
  BOOL OpenProcessToken(HANDLE process, DWORD desired_access, HANDLE* token) override;
  BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS information_class, void* information,
                           DWORD length, DWORD* return_length) override;

  // ---- Messages ----
  BOOL PostThreadMessageW(DWORD thread_id, UINT msg, WPARAM w, LPARAM l) override;
  BOOL GetMessageW(MSG* msg, HWND hwnd, UINT min, UINT max) override;
  BOOL PeekMessageW(MSG* msg, HWND hwnd, UINT min, UINT max, bool remove) override;
  void PostQuitMessage(int exit_code) override;
  BOOL TranslateMessage(const MSG* msg) override;
  LRESULT DispatchMessageW(const MSG* msg) override;

  // ---- Sync ----
  HANDLE CreateEventW(bool manual_reset, bool initial_state) override;
  BOOL SetEvent(HANDLE event) override;
  BOOL CloseHandle(HANDLE handle) override;
  DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) override;

  // ---- Clipboard ----
  BOOL OpenClipboard(HWND owner) override;
  BOOL CloseClipboard() override;
  BOOL EmptyClipboard() override;
  HANDLE SetClipboardData(UINT format, HANDLE memory) override;
  HANDLE GetClipboardData(UINT format) override;
  BOOL IsClipboardFormatAvailable(UINT format) override;
  UINT EnumClipboardFormats(UINT previous) override;
  UINT RegisterClipboardFormatW(const std::u16string& name) override;
  DWORD GetClipboardSequenceNumber() override;
  HWND GetOpenClipboardWindow() override;
  HWND GetClipboardOwner() override;
  HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) override;
  std::uint8_t* GlobalLock(HGLOBAL memory) override;
  BOOL GlobalUnlock(HGLOBAL memory) override;
  SIZE_T GlobalSize(HGLOBAL memory) override;
  HGLOBAL GlobalFree(HGLOBAL memory) override;

  // ---- Input ----
  // Returns once its events went through the pipeline (called on the input thread itself, at
  // once), so the key state and the focused application already saw them.
  UINT SendInput(std::span<const INPUT> inputs) override;
  SHORT GetAsyncKeyState(int vk) override;
  UINT MapVirtualKeyExW(UINT code, UINT map_type, HKL layout) override;
  HKL GetKeyboardLayout(DWORD thread_id) override;
  // ---- Hooks ----
  HHOOK SetWindowsHookExW(int id, HOOKPROC proc, HMODULE module, DWORD thread_id) override;
  // Calls the next older hook with the event (on its own thread, up to the hook time-out), and
  // answers its answer; 0 at the end of the chain or outside a hook call.
  LRESULT CallNextHookEx(HHOOK hook, int code, WPARAM w, LPARAM l) override;
  BOOL UnhookWindowsHookEx(HHOOK hook) override;
  // The injected clock in milliseconds, as hook events are stamped.
  DWORD GetTickCount() override;
  // ---- Hotkeys ----
  BOOL RegisterHotKey(HWND hwnd, int id, UINT modifiers, UINT vk) override;
  BOOL UnregisterHotKey(HWND hwnd, int id) override;

  // ---- SystemSettings ----
  BOOL SystemParametersInfoW(UINT action, UINT ui_param, void* pv_param, UINT win_ini) override;
  UINT GetDoubleClickTime() override;

  // ---- Sound ----
  BOOL PlaySoundW(const void* sound, HMODULE module, DWORD flags) override;

  // ---- Shell ----
  std::intptr_t ShellExecuteW(HWND owner, const std::u16string& verb, const std::u16string& file,
                              const std::u16string& parameters, const std::u16string& directory, int show) override;
  HRESULT SHGetKnownFolderPath(KnownFolder folder, std::u16string* path) override;

  // ---- Environment ----
  DWORD GetEnvironmentVariableW(const std::u16string& name, std::u16string& value) override;

  // ---- Registry ----
  LSTATUS RegOpenKeyExW(HKEY root, const std::u16string& subkey, HKEY* result) override;
  LSTATUS RegCreateKeyExW(HKEY root, const std::u16string& subkey, HKEY* result) override;
  LSTATUS RegCloseKey(HKEY key) override;
  LSTATUS RegGetValueW(HKEY root, const std::u16string& subkey, const std::u16string& value_name, DWORD flags,
                       RegValue* value, DWORD* size) override;
  LSTATUS RegQueryValueExW(HKEY key, const std::u16string& value_name, DWORD* type, std::vector<std::uint8_t>* data,
                           DWORD* size) override;
  LSTATUS RegSetValueExW(HKEY key, const std::u16string& value_name, DWORD type,
                         const std::vector<std::uint8_t>& data) override;
  LSTATUS RegDeleteValueW(HKEY key, const std::u16string& value_name) override;
  LSTATUS RegNotifyChangeKeyValue(HKEY key, bool watch_subtree, DWORD filter, HANDLE event,
                                  bool asynchronous) override;

  // ---- Credentials ----
  BOOL CredReadW(const std::u16string& target_name, DWORD type, DWORD flags,
                 std::optional<CREDENTIALW>* credential) override;
  BOOL CredWriteW(const CREDENTIALW& credential, DWORD flags) override;
  BOOL CredDeleteW(const std::u16string& target_name, DWORD type, DWORD flags) override;
  BOOL CredEnumerateW(const std::optional<std::u16string>& filter, DWORD flags,
                      std::vector<CREDENTIALW>* credentials) override;

  // ---- Taskbar ----
  HRESULT RoGetActivationFactory(const std::u16string& class_id, IInspectable* factory) override;
  HRESULT CoIncrementMTAUsage(CO_MTA_USAGE_COOKIE* cookie) override;
  HRESULT ITaskbarManagerStatics_GetDefault(IInspectable factory, IInspectable* manager) override;
  HRESULT ITaskbarManager_get_IsPinningAllowed(IInspectable manager, BOOL* allowed) override;
  HRESULT ITaskbarManager_IsCurrentAppPinnedAsync(IInspectable manager, IInspectable* operation) override;
  HRESULT ITaskbarManager_RequestPinCurrentAppAsync(IInspectable manager, IInspectable* operation) override;
  HRESULT IAsyncOperation_Wait(IInspectable operation) override;
  HRESULT IAsyncOperation_GetResults(IInspectable operation, BOOL* result) override;
  ULONG IUnknown_Release(IInspectable object) override;

  // ---- Monitors ----
  BOOL EnumDisplayMonitors(HDC dc, const RECT* clip, const MonitorEnumProc& callback) override;
  BOOL GetMonitorInfoW(HMONITOR monitor, MONITORINFOEXW* info) override;
  BOOL EnumDisplaySettingsW(const std::u16string& device_name, DWORD mode, DEVMODEW* devmode) override;
  HMONITOR MonitorFromPoint(POINT point, DWORD flags) override;
  HRESULT GetProcessDpiAwareness(HANDLE process, PROCESS_DPI_AWARENESS* awareness) override;
  HRESULT GetDpiForMonitor(HMONITOR monitor, MONITOR_DPI_TYPE type, UINT* dpi_x, UINT* dpi_y) override;

  // ---- Gdi ----
  HDC CreateDCW(const std::u16string& driver, const std::u16string& device) override;
  int GetDeviceCaps(HDC dc, int index) override;
  HWND GetDesktopWindow() override;
  HDC GetWindowDC(HWND window) override;
  int ReleaseDC(HWND window, HDC dc) override;
  HDC CreateCompatibleDC(HDC dc) override;
  BOOL DeleteDC(HDC dc) override;
  HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height) override;
  HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) override;
  BOOL DeleteObject(HGDIOBJ object) override;
  BOOL BitBlt(HDC destination, int x, int y, int width, int height, HDC source, int source_x, int source_y,
              DWORD rop) override;
  int GetDIBits(HDC dc, HBITMAP bitmap, UINT start, UINT lines, std::span<std::uint8_t> bits,
                BITMAPINFOHEADER* header, UINT usage) override;

  // ---- ProcessSpawn (CloseHandle is the one under Sync) ----
  UINT GetSystemDirectoryW(std::u16string& buffer) override;
  BOOL CreateProcessW(const std::u16string& application_name, const std::u16string& command_line,
                      DWORD creation_flags, const ChildStdio& stdio, ChildProcess* child) override;
  BOOL ReadFile(HANDLE file, void* buffer, DWORD to_read, DWORD* read) override;
  BOOL WriteFile(HANDLE file, const void* buffer, DWORD to_write, DWORD* written) override;

  // ---- Com ----
  HRESULT CoInitializeEx(void* reserved, DWORD coinit) override;
  void CoUninitialize() override;

  // ---- Uia ----
  HRESULT CoCreateInstance_CUIAutomation(DWORD cls_context, ComRef<IUIAutomation>* automation) override;
  HRESULT IUIAutomation_CreateCacheRequest(IUIAutomation automation,
                                           ComRef<IUIAutomationCacheRequest>* request) override;
  HRESULT IUIAutomationCacheRequest_AddProperty(IUIAutomationCacheRequest request, PROPERTYID property) override;
  // The foreground window's field, or the window's own element when it exposes none.
  HRESULT IUIAutomation_GetFocusedElementBuildCache(IUIAutomation automation, IUIAutomationCacheRequest request,
                                                    ComRef<IUIAutomationElement>* element) override;
  HRESULT IUIAutomation_ElementFromHandle(IUIAutomation automation, HWND window,
                                          ComRef<IUIAutomationElement>* element) override;
  HRESULT IUIAutomation_get_RawViewWalker(IUIAutomation automation, ComRef<IUIAutomationTreeWalker>* walker) override;
  HRESULT IUIAutomation_CompareElements(IUIAutomation automation, IUIAutomationElement first,
                                        IUIAutomationElement second, BOOL* same) override;
  HRESULT IUIAutomationTreeWalker_GetParentElement(IUIAutomationTreeWalker walker, IUIAutomationElement element,
                                                   ComRef<IUIAutomationElement>* parent) override;
  HRESULT IUIAutomationElement_GetCachedPropertyValue(IUIAutomationElement element, PROPERTYID property,
                                                      VARIANT* value) override;
  HRESULT IUIAutomationElement_get_CurrentProcessId(IUIAutomationElement element, int* process_id) override;
  HRESULT IUIAutomationElement_get_CurrentControlType(IUIAutomationElement element,
                                                      CONTROLTYPEID* control_type) override;
  HRESULT IUIAutomationElement_get_CurrentIsPassword(IUIAutomationElement element, BOOL* value) override;
  HRESULT IUIAutomationElement_get_CurrentIsEnabled(IUIAutomationElement element, BOOL* value) override;
  HRESULT IUIAutomationElement_get_CurrentIsKeyboardFocusable(IUIAutomationElement element, BOOL* value) override;
  HRESULT IUIAutomationElement_get_CurrentHasKeyboardFocus(IUIAutomationElement element, BOOL* value) override;
  HRESULT IUIAutomationElement_get_CurrentIsOffscreen(IUIAutomationElement element, BOOL* value) override;
  HRESULT IUIAutomationElement_GetCurrentPatternAs(IUIAutomationElement element, PATTERNID pattern,
                                                   ComRef<IUIAutomationValuePattern>* value_pattern) override;
  HRESULT IUIAutomationElement_GetCurrentPatternAs(IUIAutomationElement element, PATTERNID pattern,
                                                   ComRef<IUIAutomationTextPattern>* text_pattern) override;
  HRESULT IUIAutomationValuePattern_get_CurrentIsReadOnly(IUIAutomationValuePattern pattern, BOOL* read_only) override;
  HRESULT IUIAutomationTextPattern_GetSelection(IUIAutomationTextPattern pattern,
                                                ComRef<IUIAutomationTextRangeArray>* ranges) override;
  HRESULT IUIAutomationTextPattern_get_DocumentRange(IUIAutomationTextPattern pattern,
                                                     ComRef<IUIAutomationTextRange>* range) override;
  HRESULT IUIAutomationTextRangeArray_get_Length(IUIAutomationTextRangeArray ranges, int* length) override;
  HRESULT IUIAutomationTextRangeArray_GetElement(IUIAutomationTextRangeArray ranges, int index,
                                                 ComRef<IUIAutomationTextRange>* range) override;
  HRESULT IUIAutomationTextRange_Clone(IUIAutomationTextRange range, ComRef<IUIAutomationTextRange>* clone) override;
  HRESULT IUIAutomationTextRange_Compare(IUIAutomationTextRange range, IUIAutomationTextRange other,
                                         BOOL* same) override;
  HRESULT IUIAutomationTextRange_CompareEndpoints(IUIAutomationTextRange range, TextPatternRangeEndpoint endpoint,
                                                  IUIAutomationTextRange target,
                                                  TextPatternRangeEndpoint target_endpoint, int* comparison) override;
  HRESULT IUIAutomationTextRange_MoveEndpointByRange(IUIAutomationTextRange range, TextPatternRangeEndpoint endpoint,
                                                     IUIAutomationTextRange target,
                                                     TextPatternRangeEndpoint target_endpoint) override;
  HRESULT IUIAutomationTextRange_MoveEndpointByUnit(IUIAutomationTextRange range, TextPatternRangeEndpoint endpoint,
                                                    TextUnit unit, int count, int* moved) override;
  HRESULT IUIAutomationTextRange_ExpandToEnclosingUnit(IUIAutomationTextRange range, TextUnit unit) override;
  HRESULT IUIAutomationTextRange_GetText(IUIAutomationTextRange range, int max_length, std::u16string* text) override;
  HRESULT IUIAutomationTextRange_GetAttributeValue(IUIAutomationTextRange range, TEXTATTRIBUTEID attribute,
                                                   VARIANT* value) override;
  UINT SafeArrayGetDim(SAFEARRAY array) override;
  HRESULT SafeArrayGetLBound(SAFEARRAY array, UINT dimension, LONG* bound) override;
  HRESULT SafeArrayGetUBound(SAFEARRAY array, UINT dimension, LONG* bound) override;
  HRESULT SafeArrayGetElement(SAFEARRAY array, LONG index, LONG* value) override;
  HRESULT GetErrorInfo(DWORD reserved, ComRef<IErrorInfo>* info) override;
  ULONG UiaObject_Release(std::uintptr_t object) override;
  // ---- ShellViews ----
  HRESULT CoCreateInstance_ShellWindows(ComObject* shell_windows) override;
  HRESULT IShellWindows_get_Count(ComObject shell_windows, LONG* count) override;
  HRESULT IShellWindows_Item(ComObject shell_windows, LONG index, ComObject* dispatch) override;
  HRESULT IShellWindows_FindWindowSW(ComObject shell_windows, int shell_class, int options, LONG* hwnd,
                                     ComObject* dispatch) override;
  HRESULT IUnknown_QueryInterface(ComObject object, ShellInterface iid, ComObject* result) override;
  HRESULT IServiceProvider_QueryService_TopLevelBrowser(ComObject provider, ShellInterface iid,
                                                        ComObject* result) override;
  HRESULT IShellBrowser_QueryActiveShellView(ComObject browser, ComObject* view) override;
  HRESULT IShellView_GetWindow(ComObject view, HWND* window) override;
  HRESULT IFolderView_Items(ComObject folder_view, UINT svgio, ComObject* items) override;
  HRESULT IShellItemArray_GetCount(ComObject items, DWORD* count) override;
  HRESULT IShellItemArray_GetItemAt(ComObject items, DWORD index, ComObject* item) override;
  HRESULT IShellItem_GetDisplayName(ComObject item, std::uint32_t sigdn, LPWSTR* name) override;
  void CoTaskMemFree(void* memory) override;
  ULONG ShellObject_Release(ComObject object) override;
  HWND GetAncestor(HWND window, UINT flags) override;
  BOOL IsChild(HWND parent, HWND child) override;

 private:
  // Counts this call of `op` against the fault plan and waits out its delay (without the lock);
  // answers the result of an injected failure, if one covers the call: `failure_value` with the
  // code as last error, or the code itself where the operation returns its code (LSTATUS,
  // HRESULT, ShellExecuteW).
  template <class Result>
  std::optional<Result> injected(Op op, Result failure_value = Result{}, std::u16string_view target = {},
                                 UINT format = 0);
  // The same for operations without a failure result: only a delay applies.
  void delayed(Op op);
  // A UI Automation call: its injected failure or `body`'s answer; a failure leaves error
  // information on the calling thread.
  template <class Body>
  HRESULT uia_call(Op op, Body body, std::u16string_view target = {});
  // The fault targets of a registry key and of a value of an open key.
  std::u16string registry_key_target(HKEY root, const std::u16string& subkey) const;
  std::u16string registry_value_target(HKEY key, const std::u16string& name) const;
  // ShellExecuteW's target is a path to nothing (neither planted nor on the host).
  bool shell_target_missing(const DesktopLock&, const std::u16string& file) const;

  // The format whose clipboard block `memory` is (0: none), for fault rules about one format.
  UINT format_of_block(HGLOBAL memory);
  void enqueue_user_input(const InputRecord& event);
  // Registers an application's window and process with the desktop.
  // The window has the focus of its thread, and the caret too when asked.
  HWND add_app_window(const WindowSpec& window, ProcessSpec process, bool caret);
  // The views of a new Explorer window or desktop (its thread's focus stays on the window).
  void add_file_manager_views(HWND root, const apps::FileManagerSpec& spec);
  // Runs the event callbacks queued for the calling thread (in its GetMessageW).
  void dispatch_win_events(DWORD self);
  // Raises EVENT_SYSTEM_FOREGROUND for `hwnd` (desktop locked).
  void raise_foreground_event(DesktopLock& lock, HWND hwnd);
  // Runs the applications' delayed work that is due by now.
  void run_due_app_work();
  // Runs a hook call taken from this thread's queue (without the lock) and hands back its answer.
  void run_hook_call(HookCall& call);

  Desktop desktop_;
  Faults faults_{desktop_};
  unsigned bring_to_top_calls_ = 0;
  InputPipeline input_pipeline_{desktop_};  // last: its thread stops before the desktop goes
};

}  // namespace ruva::win32::sim
