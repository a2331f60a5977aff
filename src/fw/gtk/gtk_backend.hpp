#pragma once
// Real windows: GTK 3 windows with one WebKitGTK webview each. Embedded pages come from a custom
// scheme with the configuration's CSP; each window has its own user-content manager, so a page's
// call carries that window's label and never one the page names. GTK headers stay in the .cpp
// files (their shared private header is gtk_impl.hpp).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fw/core/backend.hpp"

namespace ruva::fw::gtk {

struct Asset {
  std::string bytes;
  std::string content_type;
};
// The embedded files by absolute path ("/index.html").
using AssetSource = std::function<std::optional<Asset>(std::string_view path)>;

struct GtkOptions {
  AssetSource assets;
  // SIGINT and SIGTERM end the loop with exit code 0.
  bool exit_on_termination_signals = true;
  // Called on the loop thread when a window's page finished loading / a window was first mapped.
  std::function<void(const std::string& label)> on_page_loaded;
  std::function<void(const std::string& label)> on_window_mapped;
  // Called on the loop thread right after a window's page started loading again because its web
  // process ended (a test ends the new process there, before the page commits).
  std::function<void(const std::string& label)> on_page_reload;
  // Called on the loop thread when a window's page was given up because its web process kept
  // ending while the page loaded (kMaxPageReloads): the window shows nothing from now on.
  std::function<void(App& app, const std::string& label)> on_page_lost;
  // Where a page's own downloads are saved; empty: the user's downloads folder.
  std::string downloads_folder;
  // Called on the loop thread with the saved file's path when a download has finished.
  std::function<void(const std::string& path)> on_download_finished;
  // A test harness's Unix socket: the program connects to it at start and answers its requests
  // (scripts run in a window's page, window positions) once it proved `test_driver_key`
  // (fw/test_driver/driver_key.hpp). Empty: no driver.
  std::string test_driver_socket;
  std::optional<std::string> test_driver_key;
};

inline constexpr const char* kPageScheme = "ruva";
inline constexpr std::size_t kMaxMessageBytes = 32u << 20;
// A page whose web process ends while it loads is loaded again at most this many times in a row;
// the next end while it loads gives it up (GtkOptions::on_page_lost). A load that finishes starts
// the count again. The windows share one web process, so another window's page may take it down:
// an end while the page is up only loads it again, and so does an end while it loads again for
// that reason as long as another page loads of its own.
inline constexpr int kMaxPageReloads = 3;

class GtkBackend final : public Backend {
 public:
  // Fails when no display can be opened.
  static util::Result<std::unique_ptr<GtkBackend>> create(GtkOptions options);
  ~GtkBackend() override;

  void quit() override;
  void post(std::function<void()> task) override;
  void attach(App& app) override;

  // Test and benchmark side, on the loop thread: runs `body` (an async JavaScript function body)
  // in the page and hands over its result as JSON text; takes a PNG of the visible page.
  void run_script(const std::string& label, const std::string& body,
                  std::function<void(util::Result<std::string>)> done);
  void snapshot_png(const std::string& label, std::function<void(util::Result<std::vector<std::uint8_t>>)> done);
  // The address each open image viewer was opened for.
  std::vector<std::string> image_viewer_uris();
  // The open file dialog: its title and the label of the window it stays over ("" for none);
  // nothing when no file dialog is open. Closing it answers as its Cancel button does.
  struct FileDialogFacts {
    std::string title;
    std::string owner;
  };
  std::optional<FileDialogFacts> open_file_dialog();
  void cancel_file_dialog();
  // Ends the web process of the window's page, as the system may; the page loses it as on a crash.
  void end_web_process(const std::string& label);
  // The window's view no longer reports that its web process ended, as WebKit does for some ends,
  // so a test can end it unannounced.
  void stop_hearing_process_end_reports(const std::string& label);
  // The window's page requests go unanswered from now on, so each load of its page stays loading.
  void hold_page_loads(const std::string& label);
  // The windows whose page loads now, or whose view forgot its page and is being looked at.
  std::vector<std::string> pages_loading();
  // Connects to a harness's Unix socket, as the start does with `test_driver_socket`.
  void connect_test_driver(const std::string& socket_path, const std::optional<std::string>& key);

 protected:
  void run_impl(std::function<void()> on_started) override;
  // A new process of the same program with the same arguments (fw/restart/restart.hpp).
  void relaunch_impl() override;
  util::Result<void> create_window_impl(const WindowConfig& config) override;
  util::Result<void> show_window_impl(const std::string& label) override;
  util::Result<void> hide_window_impl(const std::string& label) override;
  util::Result<void> minimize_window_impl(const std::string& label) override;
  util::Result<void> unminimize_window_impl(const std::string& label) override;
  util::Result<void> focus_window_impl(const std::string& label) override;
  util::Result<void> destroy_window_impl(const std::string& label) override;
  util::Result<void> set_always_on_top_impl(const std::string& label, bool on) override;
  bool has_window_impl(const std::string& label) override;
  util::Result<void> set_position_impl(const std::string& label, Point position) override;
  util::Result<void> set_size_impl(const std::string& label, Size size) override;
  Point outer_position_impl(const std::string& label) override;
  Size outer_size_impl(const std::string& label) override;
  double scale_factor_impl(const std::string& label) override;
  void start_dragging_impl(const std::string& label) override;
  void start_resize_dragging_impl(const std::string& label, const std::string& direction) override;
  std::vector<Monitor> monitors_impl() override;
  std::optional<Point> cursor_position_impl() override;
  util::Result<void> show_notification_impl(const Notification& notification) override;
  util::Result<PickedPaths> pick_paths_impl(const PickOptions& options) override;
  util::Result<std::vector<std::string>> clipboard_file_paths_impl() override;
  // Through the desktop's status-notifier host.
  util::Result<void> create_tray_impl(const TrayConfig& tray, TrayItemHandler on_item,
                                      TrayIconHandler on_icon) override;
  void deliver_event_impl(const std::string& label, const std::string& event, const std::string& payload_json) override;

 private:
  GtkBackend();
  friend struct TestDriver;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ruva::fw::gtk
