#pragma once
// Private to the gtk backend's own .cpp files (never included elsewhere, never installed): the
// backend's state and, grouped by concern, the signal handlers each file defines.
//   gtk_backend.cpp        loop and window calls, window signals
//   gtk_page_channel.cpp   the page scheme with its CSP header, page messages, events into pages
//   gtk_webview_policy.cpp navigation, downloads, new windows, context menu, web process restarts
//   gtk_file_drop.cpp      files dragged in from outside
//   gtk_tooltips.cpp       when the pages' tooltips show, and where
//   gtk_desktop.cpp        monitors, cursor, notifications, dialogs, tray
//   gtk_image_viewer.cpp   the plain viewer for a page's own images
//   gtk_test_hooks.cpp     run_script, snapshot_png, the open file dialog
//   gtk_test_driver.cpp    the channel a journey harness drives the program through
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fw/core/app.hpp"
#include "fw/gtk/compositing.hpp"
#include "fw/gtk/gtk_backend.hpp"

typedef struct _AppIndicator AppIndicator;

namespace ruva::fw::gtk {

// Owns a GObject reference.
template <class T>
struct GRef {
  T* ptr = nullptr;
  GRef() = default;
  explicit GRef(T* p) : ptr(p) {}
  GRef(const GRef&) = delete;
  GRef& operator=(const GRef&) = delete;
  ~GRef() {
    if (ptr) g_object_unref(ptr);
  }
};

struct GtkBackend::Impl {
  // A drag of files over one window, from the first motion to the drop or the leave.
  struct FileDrag {
    bool active = false;
    bool dropping = false;
    guint pending_leave = 0;
  };
  struct Window {
    Impl* impl = nullptr;
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;
    // Leads every message of the page's own channel. Frames inside the page reach the message
    // handler as well, but not the channel's closure that holds this.
    std::string channel_key;
    bool mapped = false;
    FileDrag drag;
    // After a press of a button or key, until the pointer moves away from where it was pressed.
    bool tooltips_held = false;
    Point held_at;
    // The page's address as last loaded; the check of a view that forgot it (on_uri_changed).
    std::string uri;
    guint process_check = 0;
    // Ends of the page's web process handled so far: the check of a forgotten address stands
    // down when "web-process-terminated" handled the same end meanwhile.
    unsigned process_ends = 0;
    // Whether the page loads now (from the start of a load to its end), the ends charged to it
    // since a load last finished, and whether the backend gave up on the page.
    bool loading = true;
    int reloads = 0;
    bool page_lost = false;
    // Its load is a reload after an end took its page while it was up: another page's load may
    // have ended the shared process, so an end during that reload is not its page's failure.
    bool reloading_for_another = false;
  };

  GtkOptions options;
  App* app = nullptr;
  WebKitWebContext* context = nullptr;
  std::optional<bool> accelerated_compositing;  // decided for the first view (compositing.hpp)
  void decide_compositing(const GlDevices& devices);
  std::map<std::string, std::unique_ptr<Window>> windows;
  // Tests: the windows whose page requests are left unanswered, and those requests.
  std::vector<std::string> held_pages;
  std::vector<WebKitURISchemeRequest*> held_requests;
  WebKitWebView* first_view = nullptr;  // later views share its web process
  std::string first_view_label;
  AppIndicator* indicator = nullptr;
  GtkWidget* file_dialog = nullptr;  // while one runs
  TrayItemHandler on_tray_item;
  // The notification service's connection, once a notification was shown, and the click handlers
  // of the notifications it still holds (by the id Notify answered).
  GDBusConnection* notification_bus = nullptr;
  guint notification_signals = 0;
  std::map<guint32, NotificationActivated> notification_handlers;
  // The open image viewers' windows (gtk_image_viewer.cpp).
  std::vector<GtkWidget*> viewers;
  ~Impl() {
    // A viewer's destroy handler refers to this state, so the viewers go first.
    for (auto* viewer : std::vector<GtkWidget*>(viewers)) gtk_widget_destroy(viewer);
    if (!notification_bus) return;
    if (notification_signals) g_dbus_connection_signal_unsubscribe(notification_bus, notification_signals);
    g_object_unref(notification_bus);
  }
  static void on_notification_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                     const gchar* signal, GVariant* parameters, gpointer data);

  Window* find(const std::string& label) {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
  }
  // The window, or the failure text of a call on a window the backend does not have.
  util::Result<Window*> expect(const std::string& label) {
    if (auto* w = find(label)) return w;
    return util::fail("no native window for " + label);
  }
  double scale_of(const std::string& label) {
    auto* w = find(label);
    return w ? gtk_widget_get_scale_factor(w->window) : 1.0;
  }
  void post(std::function<void()> task);

  // Window signals (gtk_backend.cpp).
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data);
  static gboolean on_focus(GtkWidget*, GdkEventFocus* event, gpointer data);
  static gboolean on_map(GtkWidget*, GdkEvent*, gpointer data);

  // Page channel (gtk_page_channel.cpp).
  void register_page_scheme();
  // The window's content manager with the page's end of the channel, before its view exists.
  util::Result<void> open_page_channel(Window& w);
  static std::string page_uri(const std::string& url);
  void send_to_page(Window* w, const std::string& message_text);
  static void serve(WebKitURISchemeRequest* request, gpointer data);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer data);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data);
  static void on_uri_changed(WebKitWebView* view, GParamSpec*, gpointer data);
  static void load_page(Window& w, const std::string& uri);

  // Webview policy (gtk_webview_policy.cpp).
  // The settings every view of ours is made with (a new reference).
  WebKitSettings* new_view_settings();
  static void apply_webview_policy(Window& w);
  void accept_own_downloads();
  static bool is_own_blob_uri(std::string_view uri);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer);
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit,
                                  gpointer data);
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer data);
  // The page lost its web process: the application hears of it, then the page loads again
  // (WebKit loads it itself when `webkit_reloads`), unless it kept losing it: then the page is
  // not loaded again and the application hears of that (on_page_lost).
  static void page_lost_process(Window& w, const char* how, bool webkit_reloads);
  // Whether a window other than `except` loads its page of its own (not again after an end).
  bool loads_page_of_its_own(const Window& except) const;

  // Image viewer (gtk_image_viewer.cpp): our own blob: and data:image URLs opened with window.open.
  static bool is_viewer_uri(std::string_view uri);
  static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data);

  // File drop (gtk_file_drop.cpp).
  static void accept_file_drops(Window& w);
  static bool is_file_drag(GtkWidget* widget, GdkDragContext* context);
  // The local files among a "text/uri-list"'s URIs (frees `uris`).
  static std::vector<std::string> local_paths(gchar** uris);
  void dispatch_drop(Window* w, DragDropEvent::Kind kind, std::vector<std::string> paths, double x, double y);
  static gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                                 gpointer data);
  static void on_drag_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer data);
  static gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data);
  static void on_drag_data(GtkWidget* widget, GdkDragContext* context, gint x, gint y, GtkSelectionData* selection,
                           guint, guint time, gpointer data);

  // Tooltips (gtk_tooltips.cpp).
  static void keep_tooltips_inside_windows();
  static void hold_tooltips_after_presses(Window& w);
  static gboolean on_view_press(GtkWidget*, GdkEvent* event, gpointer data);
  static gboolean on_view_motion(GtkWidget*, GdkEventMotion* event, gpointer data);
  static gboolean on_query_tooltip(GtkWidget* widget, gint, gint, gboolean, GtkTooltip*, gpointer data);

  // Desktop services (gtk_desktop.cpp).
  static GdkDevice* pointer_device();
};

}  // namespace ruva::fw::gtk
