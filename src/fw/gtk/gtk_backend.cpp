// The loop and the window calls, and the window signals that become window events.
#include <glib-unix.h>
#include <malloc.h>

#include <csignal>
#include <cstdio>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fw/gtk/gtk_impl.hpp"
#include "fw/restart/restart.hpp"

namespace ruva::fw::gtk {

namespace {

gboolean run_task(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}
void free_task(gpointer data) { delete static_cast<std::function<void()>*>(data); }

GdkWindowEdge resize_edge(const std::string& direction) {
  static const std::map<std::string, GdkWindowEdge> edges = {
      {"East", GDK_WINDOW_EDGE_EAST},           {"North", GDK_WINDOW_EDGE_NORTH},
      {"NorthEast", GDK_WINDOW_EDGE_NORTH_EAST}, {"NorthWest", GDK_WINDOW_EDGE_NORTH_WEST},
      {"South", GDK_WINDOW_EDGE_SOUTH},          {"SouthEast", GDK_WINDOW_EDGE_SOUTH_EAST},
      {"SouthWest", GDK_WINDOW_EDGE_SOUTH_WEST}, {"West", GDK_WINDOW_EDGE_WEST},
  };
  auto it = edges.find(direction);
  return it == edges.end() ? GDK_WINDOW_EDGE_SOUTH_EAST : it->second;
}

// The page asks for a move or resize when the primary button goes down, but its request arrives
// later: after a quick click the button is already up. Without a window manager the toolkit then
// moves the window itself with the next pointer motion, so only a button still held starts one.
bool primary_button_held(GdkDevice* pointer) {
  GdkModifierType state{};
  gdk_device_get_state(pointer, gdk_get_default_root_window(), nullptr, &state);
  return (state & GDK_BUTTON1_MASK) != 0;
}

// WebKit sizes its memory-pressure handling from the machine's memory, so a web process holds
// gigabytes of caches and garbage before it releases any. Our pages are a handful of small local
// documents: with a limit in their scale, the web and network processes give back what a long
// answer left behind. Looked at every 5 s rather than 30, so that comes within seconds; a look
// reads the process's own memory figures and costs next to nothing. No kill threshold: ending
// the process would reload its pages.
WebKitMemoryPressureSettings* new_memory_pressure_settings(unsigned limit_mib) {
  auto* settings = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(settings, limit_mib);
  webkit_memory_pressure_settings_set_poll_interval(settings, 5.0);
  return settings;
}

WebKitWebContext* new_web_context() {
  auto* network = new_memory_pressure_settings(64);
  webkit_website_data_manager_set_memory_pressure_settings(network);
  webkit_memory_pressure_settings_free(network);
  auto* web = new_memory_pressure_settings(160);
  auto* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", web, nullptr));
  webkit_memory_pressure_settings_free(web);
  // Local pages only: no page cache, the smallest memory caches.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  return context;
}

// Sets environment variables for as long as it lives, then gives back what was there.
class ScopedEnvironment {
 public:
  explicit ScopedEnvironment(std::initializer_list<std::pair<const char*, const char*>> values) {
    for (auto [name, value] : values) {
      const char* before = g_getenv(name);
      saved_.emplace_back(name, before ? std::optional<std::string>(before) : std::nullopt);
      g_setenv(name, value, TRUE);
    }
  }
  ~ScopedEnvironment() {
    for (const auto& [name, before] : saved_) {
      if (before) g_setenv(name, before->c_str(), TRUE);
      else g_unsetenv(name);
    }
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

}  // namespace

void GtkBackend::Impl::post(std::function<void()> task) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new std::function<void()>(std::move(task)), free_task);
}

gboolean GtkBackend::Impl::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  // The application decides: it may keep the window (hide it) or let it be destroyed.
  if (w->impl->app) {
    auto* app = w->impl->app;
    auto label = w->label;
    w->impl->post([app, label] { (void)app->request_close(label); });
  }
  return TRUE;
}

gboolean GtkBackend::Impl::on_focus(GtkWidget*, GdkEventFocus* event, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (w->impl->app)
    w->impl->app->dispatch_window_event(
        WindowEvent{w->label, event->in ? WindowEventKind::Focused : WindowEventKind::Unfocused});
  return FALSE;
}

gboolean GtkBackend::Impl::on_map(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (!w->mapped && w->impl->options.on_window_mapped) w->impl->options.on_window_mapped(w->label);
  w->mapped = true;
  return FALSE;
}

GtkBackend::GtkBackend() : impl_(std::make_unique<Impl>()) {}

GtkBackend::~GtkBackend() = default;

util::Result<std::unique_ptr<GtkBackend>> GtkBackend::create(GtkOptions options) {
  // Without a GPU the pages are drawn without GL (compositing.hpp), and neither the toolkit nor
  // the web context needs a GL driver in this process: the software one would map some 25 MiB
  // here and take a tenth of a second to load at every start. The web processes, started later,
  // get the environment as it was.
  const bool gpu = gpu_render_node_present();
  std::optional<ScopedEnvironment> without_gl;
  if (!gpu)
    without_gl.emplace(std::initializer_list<std::pair<const char*, const char*>>{
        {"GDK_GL", "disable"}, {"__EGL_VENDOR_LIBRARY_FILENAMES", ""}});
  if (!gtk_init_check(nullptr, nullptr)) return util::fail("cannot open a display for the windows");
  // Scroll bars that take room beside what they scroll, as the Windows desktop draws them: a bar
  // drawn over the content's edge gives a page no way to tell a press on the bar from one on the
  // content (which moves a frameless window).
  g_object_set(gtk_settings_get_default(), "gtk-overlay-scrolling", FALSE, nullptr);
  std::unique_ptr<GtkBackend> backend(new GtkBackend());
  auto& impl = *backend->impl_;
  impl.options = std::move(options);
  impl.context = new_web_context();
  without_gl.reset();
  if (!gpu) impl.decide_compositing(GlDevices{std::vector<std::string>{}});
  impl.register_page_scheme();
  impl.accept_own_downloads();
  Impl::keep_tooltips_inside_windows();
  return backend;
}

void GtkBackend::attach(App& app) { impl_->app = &app; }

void GtkBackend::run_impl(std::function<void()> on_started) {
  if (impl_->options.exit_on_termination_signals) {
    // WebKit starts threads of its own with these signals unblocked, so a waiting thread of ours
    // would not see them reliably: the process-wide handler of the loop takes them instead.
    auto on_signal = [](gpointer data) -> gboolean {
      if (auto* app = static_cast<App*>(data)) app->exit(0);
      return G_SOURCE_CONTINUE;
    };
    g_unix_signal_add(SIGINT, on_signal, impl_->app);
    g_unix_signal_add(SIGTERM, on_signal, impl_->app);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  }
  if (!impl_->options.test_driver_socket.empty())
    impl_->post([this] { connect_test_driver(impl_->options.test_driver_socket, impl_->options.test_driver_key); });
  impl_->post(std::move(on_started));
  // Start-up frees much of what it reads and decompresses (settings, the pages, the toolkit's
  // themes) in the middle of the heap, where the allocator keeps it; once the first pages run,
  // that memory goes back to the system.
  g_timeout_add_seconds_full(G_PRIORITY_LOW, 5, [](gpointer) -> gboolean {
    malloc_trim(0);
    return G_SOURCE_REMOVE;
  }, nullptr, nullptr);
  gtk_main();
}

void GtkBackend::relaunch_impl() {
  if (auto started = relaunch_current_process(); !started)
    std::fprintf(stderr, "error: the program could not start again: %s\n", started.error().c_str());
}

void GtkBackend::quit() {
  g_idle_add_full(G_PRIORITY_DEFAULT, [](gpointer) -> gboolean {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }, nullptr, nullptr);
}

void GtkBackend::post(std::function<void()> task) { impl_->post(std::move(task)); }

util::Result<void> GtkBackend::create_window_impl(const WindowConfig& config) {
  auto& impl = *impl_;
  auto w = std::make_unique<Impl::Window>();
  w->impl = &impl;
  w->label = config.label;
  RUVA_TRY(impl.open_page_channel(*w));

  // Views after the first share its web process: one process for all pages.
  auto* settings = impl.new_view_settings();
  GObject* view_object =
      impl.first_view && impl.find(impl.first_view_label)
          ? static_cast<GObject*>(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", impl.first_view, "settings",
                                               settings, "user-content-manager", w->content, nullptr))
          : static_cast<GObject*>(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl.context, "settings",
                                               settings, "user-content-manager", w->content, nullptr));
  g_object_unref(settings);
  w->view = WEBKIT_WEB_VIEW(view_object);
  if (!impl.first_view || !impl.find(impl.first_view_label)) {
    impl.first_view = w->view;
    impl.first_view_label = config.label;
  }
  if (config.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(w->view, &clear);
  }
  g_signal_connect(w->view, "load-changed", G_CALLBACK(&Impl::on_load_changed), w.get());
  g_signal_connect(w->view, "notify::uri", G_CALLBACK(&Impl::on_uri_changed), w.get());
  Impl::apply_webview_policy(*w);
  Impl::accept_file_drops(*w);
  Impl::hold_tooltips_after_presses(*w);

  auto* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  w->window = win;
  auto* window = GTK_WINDOW(win);
  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_default_size(window, static_cast<int>(config.width), static_cast<int>(config.height));
  if (config.min_width > 0 || config.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(config.min_width);
    hints.min_height = static_cast<int>(config.min_height);
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_decorated(window, config.decorations);
  gtk_window_set_keep_above(window, config.always_on_top);
  gtk_window_set_resizable(window, config.resizable);
  gtk_window_set_deletable(window, config.closable);
  gtk_window_set_skip_taskbar_hint(window, config.skip_taskbar);
  gtk_window_set_skip_pager_hint(window, config.skip_taskbar);
  gtk_window_set_accept_focus(window, config.focusable);
  gtk_window_set_focus_on_map(window, config.focus && config.focusable);
  if (config.icon) {
    // The App checked the size. The pixbuf keeps the copy that g_bytes_new makes.
    auto* bytes = g_bytes_new(config.icon->rgba.data(), config.icon->rgba.size());
    auto* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(config.icon->width),
                                             static_cast<int>(config.icon->height),
                                             static_cast<int>(config.icon->width * 4));
    g_bytes_unref(bytes);
    gtk_window_set_icon(window, pixbuf);
    g_object_unref(pixbuf);
  }
  if (config.transparent) {
    if (auto* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(win))) gtk_widget_set_visual(win, visual);
    gtk_widget_set_app_paintable(win, TRUE);
  }
  if (config.x && config.y) gtk_window_move(window, static_cast<int>(*config.x), static_cast<int>(*config.y));
  else if (config.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(w->view));
  gtk_widget_show(GTK_WIDGET(w->view));
  gtk_widget_realize(win);  // hidden windows run their pages too

  g_signal_connect(win, "delete-event", G_CALLBACK(&Impl::on_delete), w.get());
  g_signal_connect(win, "focus-in-event", G_CALLBACK(&Impl::on_focus), w.get());
  g_signal_connect(win, "focus-out-event", G_CALLBACK(&Impl::on_focus), w.get());
  g_signal_connect(win, "map-event", G_CALLBACK(&Impl::on_map), w.get());

  Impl::load_page(*w, Impl::page_uri(config.url));
  if (config.visible) gtk_widget_show(win);
  impl.windows[config.label] = std::move(w);
  return {};
}

util::Result<void> GtkBackend::show_window_impl(const std::string& label) {
  auto* w = RUVA_TRY(impl_->expect(label));
  gtk_widget_show(w->window);
  gtk_window_deiconify(GTK_WINDOW(w->window));
  return {};
}

util::Result<void> GtkBackend::hide_window_impl(const std::string& label) {
  gtk_widget_hide(RUVA_TRY(impl_->expect(label))->window);
  return {};
}

util::Result<void> GtkBackend::minimize_window_impl(const std::string& label) {
  gtk_window_iconify(GTK_WINDOW(RUVA_TRY(impl_->expect(label))->window));
  return {};
}

util::Result<void> GtkBackend::unminimize_window_impl(const std::string& label) {
  gtk_window_deiconify(GTK_WINDOW(RUVA_TRY(impl_->expect(label))->window));
  return {};
}

util::Result<void> GtkBackend::focus_window_impl(const std::string& label) {
  gtk_window_present(GTK_WINDOW(RUVA_TRY(impl_->expect(label))->window));
  return {};
}

util::Result<void> GtkBackend::destroy_window_impl(const std::string& label) {
  auto it = impl_->windows.find(label);
  if (it == impl_->windows.end()) return util::fail("no native window for " + label);
  auto window = std::move(it->second);
  impl_->windows.erase(it);
  std::erase(impl_->held_pages, label);
  if (window->drag.pending_leave) g_source_remove(window->drag.pending_leave);
  if (window->process_check) g_source_remove(window->process_check);
  g_signal_handlers_disconnect_by_data(window->content, window.get());
  g_signal_handlers_disconnect_by_data(window->view, window.get());
  g_signal_handlers_disconnect_by_data(window->window, window.get());
  gtk_widget_destroy(window->window);
  g_object_unref(window->content);
  return {};
}

util::Result<void> GtkBackend::set_always_on_top_impl(const std::string& label, bool on) {
  gtk_window_set_keep_above(GTK_WINDOW(RUVA_TRY(impl_->expect(label))->window), on);
  return {};
}

bool GtkBackend::has_window_impl(const std::string& label) { return impl_->find(label) != nullptr; }

util::Result<void> GtkBackend::set_position_impl(const std::string& label, Point p) {
  auto* w = RUVA_TRY(impl_->expect(label));
  double s = impl_->scale_of(label);
  gtk_window_move(GTK_WINDOW(w->window), static_cast<int>(p.x / s), static_cast<int>(p.y / s));
  return {};
}

util::Result<void> GtkBackend::set_size_impl(const std::string& label, Size size) {
  auto* w = RUVA_TRY(impl_->expect(label));
  double s = impl_->scale_of(label);
  gtk_window_resize(GTK_WINDOW(w->window), static_cast<int>(size.width / s), static_cast<int>(size.height / s));
  return {};
}

Point GtkBackend::outer_position_impl(const std::string& label) {
  auto* w = impl_->find(label);
  if (!w) return {};
  int x = 0, y = 0;
  gtk_window_get_position(GTK_WINDOW(w->window), &x, &y);
  double s = impl_->scale_of(label);
  return Point{x * s, y * s};
}

Size GtkBackend::outer_size_impl(const std::string& label) {
  auto* w = impl_->find(label);
  if (!w) return {};
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(w->window), &width, &height);
  double s = impl_->scale_of(label);
  return Size{width * s, height * s};
}

double GtkBackend::scale_factor_impl(const std::string& label) { return impl_->scale_of(label); }

void GtkBackend::start_dragging_impl(const std::string& label) {
  auto* w = impl_->find(label);
  auto* pointer = Impl::pointer_device();
  if (!w || !pointer || !primary_button_held(pointer)) return;
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(GTK_WINDOW(w->window), 1, x, y, GDK_CURRENT_TIME);
}

void GtkBackend::start_resize_dragging_impl(const std::string& label, const std::string& direction) {
  auto* w = impl_->find(label);
  auto* pointer = Impl::pointer_device();
  if (!w || !pointer || !primary_button_held(pointer)) return;
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_resize_drag(GTK_WINDOW(w->window), resize_edge(direction), 1, x, y, GDK_CURRENT_TIME);
}

}  // namespace ruva::fw::gtk
