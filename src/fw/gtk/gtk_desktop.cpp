// The desktop around the windows: monitors, the pointer, notifications, open dialogs, the tray.
// Services a desktop may lack (notification service, tray host) fail soft with a text.
#include <libayatana-appindicator/app-indicator.h>

#include <optional>
#include <string>

#include "fw/gtk/gtk_impl.hpp"

namespace ruva::fw::gtk {

GdkDevice* GtkBackend::Impl::pointer_device() {
  auto* seat = gdk_display_get_default_seat(gdk_display_get_default());
  return seat ? gdk_seat_get_pointer(seat) : nullptr;
}

std::vector<Monitor> GtkBackend::monitors_impl() {
  std::vector<Monitor> list;
  auto* display = gdk_display_get_default();
  auto* primary = gdk_display_get_primary_monitor(display);
  int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i) {
    auto* m = gdk_display_get_monitor(display, i);
    GdkRectangle geometry, work;
    gdk_monitor_get_geometry(m, &geometry);
    gdk_monitor_get_workarea(m, &work);
    double s = gdk_monitor_get_scale_factor(m);
    const char* model = gdk_monitor_get_model(m);
    Monitor monitor{model ? std::optional<std::string>(model) : std::nullopt,
                    Rect{geometry.x * s, geometry.y * s, geometry.width * s, geometry.height * s}, s,
                    Rect{work.x * s, work.y * s, work.width * s, work.height * s}};
    // The primary monitor comes first.
    if (m == primary) list.insert(list.begin(), std::move(monitor));
    else list.push_back(std::move(monitor));
  }
  return list;
}

std::optional<Point> GtkBackend::cursor_position_impl() {
  auto* pointer = Impl::pointer_device();
  if (!pointer) return std::nullopt;
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  auto* monitor = gdk_display_get_monitor_at_point(gdk_display_get_default(), x, y);
  double s = monitor ? gdk_monitor_get_scale_factor(monitor) : 1.0;
  return Point{x * s, y * s};
}

// The service reports clicks (the "default" action) and closings for every sender on the bus; only
// ids it gave us have a handler. A closed notification releases its handler.
void GtkBackend::Impl::on_notification_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                              const gchar* signal, GVariant* parameters, gpointer data) {
  auto& impl = *static_cast<Impl*>(data);
  guint32 id = 0;
  if (g_str_equal(signal, "ActionInvoked") && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
    const gchar* action = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &action);
    auto it = impl.notification_handlers.find(id);
    if (it == impl.notification_handlers.end() || !g_str_equal(action, "default")) return;
    auto handler = it->second;  // a copy: the handler may show another notification
    handler();
  } else if (g_str_equal(signal, "NotificationClosed") && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
    guint32 reason = 0;
    g_variant_get(parameters, "(uu)", &id, &reason);
    impl.notification_handlers.erase(id);
  }
}

util::Result<void> GtkBackend::show_notification_impl(const Notification& notification) {
  // Without a session bus there is no notification service; never start one from here.
  if (!g_getenv("DBUS_SESSION_BUS_ADDRESS")) return util::fail("no desktop notification service");
  auto& impl = *impl_;
  GError* error = nullptr;
  if (!impl.notification_bus) {
    impl.notification_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!impl.notification_bus) {
      std::string text = error ? error->message : "no session bus";
      g_clear_error(&error);
      return util::fail("no desktop notification service: " + text);
    }
    impl.notification_signals = g_dbus_connection_signal_subscribe(
        impl.notification_bus, "org.freedesktop.Notifications", "org.freedesktop.Notifications", nullptr,
        "/org/freedesktop/Notifications", nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &Impl::on_notification_signal, &impl,
        nullptr);
  }
  auto* hints = g_variant_builder_new(G_VARIANT_TYPE("a{sv}"));
  auto* actions = g_variant_builder_new(G_VARIANT_TYPE("as"));
  if (notification.on_activated) {
    g_variant_builder_add(actions, "s", "default");
    g_variant_builder_add(actions, "s", "Open");
  }
  // The reply tells whether the service took the notification; its failure is the caller's.
  auto* reply = g_dbus_connection_call_sync(
      impl.notification_bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
      "org.freedesktop.Notifications", "Notify",
      g_variant_new("(susssasa{sv}i)", notification.app_name.c_str(), 0u, "", notification.title.c_str(),
                    notification.body.c_str(), actions, hints, -1),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, &error);
  g_variant_builder_unref(actions);
  g_variant_builder_unref(hints);
  if (!reply) {
    std::string text = error ? error->message : "the notification service did not answer";
    g_clear_error(&error);
    return util::fail(text);
  }
  guint32 id = 0;
  g_variant_get(reply, "(u)", &id);
  g_variant_unref(reply);
  if (notification.on_activated) impl.notification_handlers[id] = notification.on_activated;
  return {};
}

util::Result<PickedPaths> GtkBackend::pick_paths_impl(const PickOptions& options) {
  // The title goes in the dialog's own header bar, so it shows where no window manager draws a
  // frame around the dialog.
  auto* dialog = GTK_WIDGET(g_object_new(GTK_TYPE_FILE_CHOOSER_DIALOG, "title", options.title.c_str(), "action",
                                         options.folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                        : GTK_FILE_CHOOSER_ACTION_OPEN,
                                         "use-header-bar", !options.title.empty(), nullptr));
  if (!dialog) return util::fail("no file dialog available");
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_Cancel", GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  // Over the window that asked: without a window manager an ownerless dialog opens in the
  // screen's corner, and with one it can fall behind its window.
  if (auto* owner = options.owner.empty() ? nullptr : impl_->find(options.owner)) {
    gtk_window_set_transient_for(GTK_WINDOW(dialog), GTK_WINDOW(owner->window));
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER_ON_PARENT);
  }
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), options.multiple && !options.folder);
  for (const auto& wanted : options.filters) {
    auto* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, wanted.name.c_str());
    // "*.*" means every file, as on Windows; GTK's glob would want a dot in the name.
    for (const auto& pattern : wanted.patterns)
      gtk_file_filter_add_pattern(filter, pattern == "*.*" ? "*" : pattern.c_str());
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);  // the chooser takes the reference
  }
  PickedPaths picked;
  impl_->file_dialog = dialog;
  gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  impl_->file_dialog = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    picked.emplace();
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* f = files; f; f = f->next) {
      picked->emplace_back(static_cast<char*>(f->data));
      g_free(f->data);
    }
    g_slist_free(files);
  }
  gtk_widget_destroy(dialog);
  return picked;
}

namespace {
// The indicator takes icons by name or path only: an image is written to a PNG file named after
// the tray in the user's runtime folder (rewritten at each start, so none pile up).
std::optional<std::string> tray_image_file(const std::string& tray_id, const WindowIcon& image) {
  auto* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
  auto* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                           static_cast<int>(image.height), static_cast<int>(image.width * 4));
  g_bytes_unref(bytes);
  if (!pixbuf) return std::nullopt;
  auto name = tray_id + "-tray.png";
  gchar* path = g_build_filename(g_get_user_runtime_dir(), name.c_str(), nullptr);
  std::optional<std::string> saved;
  if (gdk_pixbuf_save(pixbuf, path, "png", nullptr, nullptr)) saved = path;
  g_free(path);
  g_object_unref(pixbuf);
  return saved;
}
}  // namespace

// The indicator shows its menu on any click and reports no pointer events of its own, so
// `on_icon` is never called here and `menu_on_left_click` cannot be honoured.
util::Result<void> GtkBackend::create_tray_impl(const TrayConfig& tray, TrayItemHandler on_item, TrayIconHandler) {
  // The indicator talks to a status-notifier host over the session bus; without a bus there is
  // no host, and the library must not be left to fall back on its own.
  if (!g_getenv("DBUS_SESSION_BUS_ADDRESS")) return util::fail("no tray host");
  auto& impl = *impl_;
  std::string icon = tray.icon;
  if (tray.image)
    if (auto file = tray_image_file(tray.id, *tray.image)) icon = *file;
  auto* indicator = app_indicator_new(tray.id.c_str(), icon.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!indicator) return util::fail("no tray host");
  if (impl.indicator) g_object_unref(impl.indicator);  // one tray icon: a new one replaces it
  impl.indicator = indicator;
  impl.on_tray_item = std::move(on_item);
  app_indicator_set_title(indicator, tray.tooltip.c_str());
  auto* gtk_menu = gtk_menu_new();
  for (const auto& item : tray.menu) {
    auto* entry = gtk_menu_item_new_with_label(item.text.c_str());
    g_object_set_data_full(G_OBJECT(entry), "ruva-id", g_strdup(item.id.c_str()), g_free);
    g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkMenuItem* self, gpointer data) {
                       auto* owner = static_cast<Impl*>(data);
                       auto* item_id = static_cast<const char*>(g_object_get_data(G_OBJECT(self), "ruva-id"));
                       if (owner->on_tray_item && item_id) owner->on_tray_item(item_id);
                     }),
                     &impl);
    gtk_menu_shell_append(GTK_MENU_SHELL(gtk_menu), entry);
  }
  gtk_widget_show_all(gtk_menu);
  app_indicator_set_menu(indicator, GTK_MENU(gtk_menu));
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  return {};
}

}  // namespace ruva::fw::gtk
