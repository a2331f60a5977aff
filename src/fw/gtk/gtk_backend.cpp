#include "fw/gtk/gtk_backend.hpp"

#include <csignal>
#include <glib-unix.h>
#include <libayatana-appindicator/app-indicator.h>

#include "fw/gtk/bridge_messages.hpp"
#include "fw/gtk/gtk_impl.hpp"
#include "util/json.hpp"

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
  if (!gtk_init_check(nullptr, nullptr)) return util::fail("cannot open a display for the windows");
  std::unique_ptr<GtkBackend> backend(new GtkBackend());
  auto& impl = *backend->impl_;
  impl.options = std::move(options);
  impl.context = webkit_web_context_new();
  webkit_web_context_set_cache_model(impl.context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  impl.register_page_scheme();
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
  impl_->post(std::move(on_started));
  gtk_main();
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
  GObject* view_object =
      impl.first_view && impl.find(impl.first_view_label)
          ? static_cast<GObject*>(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", impl.first_view,
                                               "user-content-manager", w->content, nullptr))
          : static_cast<GObject*>(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl.context,
                                               "user-content-manager", w->content, nullptr));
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
  Impl::apply_webview_policy(*w);
  Impl::accept_file_drops(*w);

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
  gtk_window_set_accept_focus(window, config.focus);
  gtk_window_set_focus_on_map(window, config.focus);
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

  webkit_web_view_load_uri(w->view, Impl::page_uri(config.url).c_str());
  if (config.visible) gtk_widget_show(win);
  impl.windows[config.label] = std::move(w);
  return {};
}

void GtkBackend::show_window_impl(const std::string& label) {
  if (auto* w = impl_->find(label)) {
    gtk_widget_show(w->window);
    gtk_window_deiconify(GTK_WINDOW(w->window));
  }
}

void GtkBackend::hide_window_impl(const std::string& label) {
  if (auto* w = impl_->find(label)) gtk_widget_hide(w->window);
}

void GtkBackend::minimize_window_impl(const std::string& label) {
  if (auto* w = impl_->find(label)) gtk_window_iconify(GTK_WINDOW(w->window));
}

void GtkBackend::focus_window_impl(const std::string& label) {
  if (auto* w = impl_->find(label)) gtk_window_present(GTK_WINDOW(w->window));
}

void GtkBackend::destroy_window_impl(const std::string& label) {
  auto it = impl_->windows.find(label);
  if (it == impl_->windows.end()) return;
  auto window = std::move(it->second);
  impl_->windows.erase(it);
  if (window->drag.pending_leave) g_source_remove(window->drag.pending_leave);
  g_signal_handlers_disconnect_by_data(window->content, window.get());
  g_signal_handlers_disconnect_by_data(window->view, window.get());
  g_signal_handlers_disconnect_by_data(window->window, window.get());
  gtk_widget_destroy(window->window);
  g_object_unref(window->content);
}

void GtkBackend::set_always_on_top_impl(const std::string& label, bool on) {
  if (auto* w = impl_->find(label)) gtk_window_set_keep_above(GTK_WINDOW(w->window), on);
}

void GtkBackend::set_position_impl(const std::string& label, Point p) {
  if (auto* w = impl_->find(label)) {
    double s = impl_->scale_of(label);
    gtk_window_move(GTK_WINDOW(w->window), static_cast<int>(p.x / s), static_cast<int>(p.y / s));
  }
}

void GtkBackend::set_size_impl(const std::string& label, Size size) {
  if (auto* w = impl_->find(label)) {
    double s = impl_->scale_of(label);
    gtk_window_resize(GTK_WINDOW(w->window), static_cast<int>(size.width / s), static_cast<int>(size.height / s));
  }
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
  if (!w || !pointer) return;
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(GTK_WINDOW(w->window), 1, x, y, GDK_CURRENT_TIME);
}

void GtkBackend::start_resize_dragging_impl(const std::string& label, const std::string& direction) {
  auto* w = impl_->find(label);
  auto* pointer = Impl::pointer_device();
  if (!w || !pointer) return;
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_resize_drag(GTK_WINDOW(w->window), resize_edge(direction), 1, x, y, GDK_CURRENT_TIME);
}

}  // namespace ruva::fw::gtk

namespace ruva::fw::gtk {

namespace {

// The page's end of the channel, injected before any page script runs. `post` also answers the
// reply text as a promise, so a caller that sent something unreadable still learns why.
std::string channel_script(const std::string& label) {
  return "(() => {\n"
         "  const handler = window.webkit.messageHandlers.ruva;\n"
         "  const channel = {\n"
         "    label: " + util::to_json_text(util::Json(label)) + ",\n"
         "    post(text) {\n"
         "      return handler.postMessage(String(text)).then((reply) => {\n"
         "        if (typeof channel.receive === 'function') channel.receive(reply);\n"
         "        return reply;\n"
         "      });\n"
         "    },\n"
         "  };\n"
         "  Object.defineProperty(window, '__RUVA_FW__', { value: channel, enumerable: false });\n"
         "})();\n";
}

}  // namespace

void GtkBackend::Impl::register_page_scheme() {
  webkit_web_context_register_uri_scheme(context, kPageScheme, &Impl::serve, this, nullptr);
  auto* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);
}

util::Result<void> GtkBackend::Impl::open_page_channel(Window& w) {
  w.content = webkit_user_content_manager_new();
  auto* script = webkit_user_script_new(channel_script(w.label).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(w.content, script);
  webkit_user_script_unref(script);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(w.content, "ruva", nullptr)) {
    g_object_unref(w.content);
    w.content = nullptr;
    return util::fail("the page channel of window " + w.label + " could not be registered");
  }
  g_signal_connect(w.content, "script-message-with-reply-received::ruva", G_CALLBACK(&Impl::on_message), &w);
  return {};
}

std::string GtkBackend::Impl::page_uri(const std::string& url) {
  auto path = url;
  while (!path.empty() && path.front() == '/') path.erase(0, 1);
  return std::string(kPageScheme) + "://localhost/" + path;
}

// The custom scheme: embedded files, HTML with the configuration's CSP.
void GtkBackend::Impl::serve(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  std::optional<Asset> asset = self->options.assets ? self->options.assets(path) : std::nullopt;
  if (!asset) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", path.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto* bytes = g_bytes_new(asset->bytes.data(), asset->bytes.size());
  GRef<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  GRef<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.ptr, static_cast<gint64>(asset->bytes.size())));
  webkit_uri_scheme_response_set_content_type(response.ptr, asset->content_type.c_str());
  auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (asset->content_type.starts_with("text/html") && self->app)
    soup_message_headers_append(headers, "Content-Security-Policy",
                                self->app->context().content_security_policy.c_str());
  soup_message_headers_append(headers, "Content-Type", asset->content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response.ptr, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.ptr);
}

// A page's message: answered through its reply, which may come later from any thread.
gboolean GtkBackend::Impl::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                      gpointer data) {
  auto* w = static_cast<Window*>(data);
  Impl* self = w->impl;
  std::string text;
  if (jsc_value_is_string(value)) {
    char* raw = jsc_value_to_string(value);
    text = raw;
    g_free(raw);
  }
  auto message = read_bridge_message(text, kMaxMessageBytes);
  webkit_script_message_reply_ref(reply);
  // The reply value is made in the context the message came from (a context of our own would
  // take down a JavaScript VM with it).
  auto* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  auto answer = [self, reply, context](std::string reply_text) {
    auto deliver = [reply, context, reply_text = std::move(reply_text)] {
      // Replies go back as text: WebKit does not keep object key order across processes.
      auto* js = jsc_value_new_string(context, reply_text.c_str());
      webkit_script_message_reply_return_value(reply, js);
      g_object_unref(js);
      g_object_unref(context);
      webkit_script_message_reply_unref(reply);
    };
    // A command may answer from any thread; the reply is a platform call of the loop thread.
    if (self->app && self->app->on_main_thread()) deliver();
    else self->post(std::move(deliver));
  };
  if (!message) {
    answer(bridge_error_reply(message.error().id_json, message.error().text));
    return TRUE;
  }
  if (!self->app) {
    answer(bridge_error_reply(message->id_json, "the application is not ready"));
    return TRUE;
  }
  auto id = message->id_json;
  Invocation call{w->label, std::move(message->command), std::move(message->body),
                  Responder([answer, id](InvokeReply r) { answer(bridge_reply(id, r)); })};
  self->app->dispatch_invoke(std::move(call));
  return TRUE;
}

void GtkBackend::Impl::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (event == WEBKIT_LOAD_COMMITTED && w->impl->app) w->impl->app->forget_page_listens(w->label);
  if (event == WEBKIT_LOAD_FINISHED && w->impl->options.on_page_loaded) w->impl->options.on_page_loaded(w->label);
}

void GtkBackend::Impl::send_to_page(Window* w, const std::string& message_text) {
  auto script = "window.__RUVA_FW__ && typeof window.__RUVA_FW__.receive === 'function' && "
                "window.__RUVA_FW__.receive(" + util::to_json_text(util::Json(message_text)) + ");";
  webkit_web_view_evaluate_javascript(w->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void GtkBackend::deliver_event_impl(const std::string& label, const std::string& event, const std::string& payload_json) {
  auto* w = impl_->find(label);
  if (!w) return;
  impl_->send_to_page(w, "{\"event\":" + util::to_json_text(util::Json(event)) + ",\"payload\":" + payload_json + "}");
}

}  // namespace ruva::fw::gtk

namespace ruva::fw::gtk {

namespace {

// WebKitGTK's item actions in the vocabulary of the context-menu filter.
std::string context_menu_item_name(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
      return "spellCheck";
    case WEBKIT_CONTEXT_MENU_ACTION_CUT: return "cut";
    case WEBKIT_CONTEXT_MENU_ACTION_COPY: return "copy";
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE: return "paste";
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL: return "selectAll";
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD: return "copyLinkLocation";
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD: return "copyImage";
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD: return "copyImageLocation";
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK: return "openLinkInNewWindow";
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK: return "saveLinkAs";
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK: return "saveImageAs";
    case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK: return "back";
    case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD: return "forward";
    case WEBKIT_CONTEXT_MENU_ACTION_RELOAD: return "reload";
    case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT: return "inspectElement";
    default: return "other";
  }
}

}  // namespace

void GtkBackend::Impl::apply_webview_policy(Window& w) {
  auto* settings = webkit_web_view_get_settings(w.view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  g_signal_connect(w.view, "decide-policy", G_CALLBACK(&Impl::on_decide_policy), &w);
  g_signal_connect(w.view, "context-menu", G_CALLBACK(&Impl::on_context_menu), &w);
  g_signal_connect(w.view, "web-process-terminated", G_CALLBACK(&Impl::on_web_process_terminated), &w);
}

// Only the embedded pages load in our webviews; every other navigation and new window is refused.
gboolean GtkBackend::Impl::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string prefix = std::string(kPageScheme) + "://localhost/";
    if (!uri || !std::string_view(uri).starts_with(prefix)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

gboolean GtkBackend::Impl::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit,
                                gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (!w->impl->app) return FALSE;
  auto filter = w->impl->app->context_menu_filter();
  if (!filter) return FALSE;  // no filter installed: the webview's own menu
  if (!menu || !hit) return TRUE;
  std::vector<WebKitContextMenuItem*> items;
  std::vector<ContextMenuItem> records;
  for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    items.push_back(item);
    bool separator = webkit_context_menu_item_is_separator(item);
    records.push_back(ContextMenuItem{separator ? "" : context_menu_item_name(webkit_context_menu_item_get_stock_action(item)),
                                      separator});
  }
  auto keep = filter(records, webkit_hit_test_result_context_is_editable(hit));
  if (keep.size() != items.size()) return TRUE;  // a failed filter shows no menu
  bool any = false;
  for (std::size_t i = items.size(); i-- > 0;) {
    if (keep[i]) any = true;
    else webkit_context_menu_remove(menu, items[i]);
  }
  return any ? FALSE : TRUE;
}

void GtkBackend::Impl::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer data) {
  auto* w = static_cast<Window*>(data);
  g_printerr("web process of window %s ended; reloading its page\n", w->label.c_str());
  webkit_web_view_reload(view);
}

}  // namespace ruva::fw::gtk

namespace ruva::fw::gtk {

void GtkBackend::Impl::accept_file_drops(Window& w) {
  g_signal_connect(w.view, "drag-motion", G_CALLBACK(&Impl::on_drag_motion), &w);
  g_signal_connect(w.view, "drag-leave", G_CALLBACK(&Impl::on_drag_leave), &w);
  g_signal_connect(w.view, "drag-drop", G_CALLBACK(&Impl::on_drag_drop), &w);
  g_signal_connect(w.view, "drag-data-received", G_CALLBACK(&Impl::on_drag_data), &w);
}

// "text/uri-list" drags only: other drags (text, links) stay with the page.
bool GtkBackend::Impl::is_file_drag(GtkWidget* widget, GdkDragContext* context) {
  GtkTargetEntry entry{const_cast<char*>("text/uri-list"), 0, 0};
  auto* list = gtk_target_list_new(&entry, 1);
  bool files = gtk_drag_dest_find_target(widget, context, list) != GDK_NONE;
  gtk_target_list_unref(list);
  return files;
}

void GtkBackend::Impl::dispatch_drop(Window* w, DragDropEvent::Kind kind, std::vector<std::string> paths, double x, double y) {
  if (app) app->dispatch_drag_drop(DragDropEvent{w->label, kind, std::move(paths), x, y});
}

gboolean GtkBackend::Impl::on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                               gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (!is_file_drag(widget, context)) return FALSE;
  if (w->drag.pending_leave) {
    g_source_remove(w->drag.pending_leave);
    w->drag.pending_leave = 0;
  }
  if (!w->drag.active) {
    w->drag.active = true;
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
  } else {
    w->impl->dispatch_drop(w, DragDropEvent::Kind::Over, {}, x, y);
  }
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void GtkBackend::Impl::on_drag_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (!w->drag.active) return;
  g_signal_stop_emission_by_name(widget, "drag-leave");
  // GTK sends a leave right before a drop; only a leave without a following drop is one.
  if (!w->drag.pending_leave)
    w->drag.pending_leave = g_idle_add(
        [](gpointer d) -> gboolean {
          auto* win = static_cast<Window*>(d);
          win->drag.pending_leave = 0;
          if (win->drag.active && !win->drag.dropping) {
            win->drag = FileDrag{};
            win->impl->dispatch_drop(win, DragDropEvent::Kind::Leave, {}, 0, 0);
          }
          return G_SOURCE_REMOVE;
        },
        w);
}

gboolean GtkBackend::Impl::on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (!w->drag.active && !is_file_drag(widget, context)) return FALSE;
  w->drag.active = true;
  w->drag.dropping = true;
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
  return TRUE;
}

void GtkBackend::Impl::on_drag_data(GtkWidget* widget, GdkDragContext* context, gint x, gint y, GtkSelectionData* selection,
                         guint, guint time, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (!w->drag.active) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  std::vector<std::string> paths;
  if (gchar** uris = gtk_selection_data_get_uris(selection)) {
    for (gchar** u = uris; *u; ++u) {
      if (gchar* file = g_filename_from_uri(*u, nullptr, nullptr)) {
        paths.emplace_back(file);
        g_free(file);
      }
    }
    g_strfreev(uris);
  }
  if (w->drag.dropping) {
    w->drag = FileDrag{};
    gtk_drag_finish(context, TRUE, FALSE, time);
    w->impl->dispatch_drop(w, DragDropEvent::Kind::Drop, std::move(paths), x, y);
  } else {
    w->impl->dispatch_drop(w, DragDropEvent::Kind::Enter, std::move(paths), x, y);
  }
}

}  // namespace ruva::fw::gtk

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

util::Result<void> GtkBackend::show_notification_impl(const Notification& notification) {
  // Without a session bus there is no notification service; never start one from here.
  if (!g_getenv("DBUS_SESSION_BUS_ADDRESS")) return util::fail("no desktop notification service");
  GError* error = nullptr;
  auto* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::string text = error ? error->message : "no session bus";
    g_clear_error(&error);
    return util::fail("no desktop notification service: " + text);
  }
  auto* hints = g_variant_builder_new(G_VARIANT_TYPE("a{sv}"));
  g_dbus_connection_call(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                         "org.freedesktop.Notifications", "Notify",
                         g_variant_new("(susssasa{sv}i)", notification.app_name.c_str(), 0u, "",
                                       notification.title.c_str(), notification.body.c_str(), nullptr, hints, -1),
                         nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, nullptr, nullptr);
  g_variant_builder_unref(hints);
  g_object_unref(bus);
  return {};
}

util::Result<PickedPaths> GtkBackend::pick_paths_impl(const PickOptions& options) {
  auto* dialog = gtk_file_chooser_dialog_new(
      options.title.c_str(), nullptr,
      options.folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel",
      GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  if (!dialog) return util::fail("no file dialog available");
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), options.multiple && !options.folder);
  PickedPaths picked;
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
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

util::Result<void> GtkBackend::create_tray_impl(const TrayConfig& tray, TrayItemHandler on_item) {
  // The indicator talks to a status-notifier host over the session bus; without a bus there is
  // no host, and the library must not be left to fall back on its own.
  if (!g_getenv("DBUS_SESSION_BUS_ADDRESS")) return util::fail("no tray host");
  auto& impl = *impl_;
  auto* indicator = app_indicator_new(tray.id.c_str(), tray.icon.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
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

namespace ruva::fw::gtk {

void GtkBackend::run_script(const std::string& label, const std::string& body,
                            std::function<void(util::Result<std::string>)> done) {
  expect_loop_thread("run_script");
  auto* w = impl_->find(label);
  if (!w) return done(util::fail("window not found: " + label));
  auto* callback = new std::function<void(util::Result<std::string>)>(std::move(done));
  webkit_web_view_call_async_javascript_function(
      w->view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(util::Result<std::string>)>> finish(
            static_cast<std::function<void(util::Result<std::string>)>*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (!value) {
          std::string text = error ? error->message : "script failed";
          g_clear_error(&error);
          return (*finish)(util::fail(text));
        }
        char* json = jsc_value_is_undefined(value) ? g_strdup("null") : jsc_value_to_json(value, 0);
        std::string out = json ? json : "null";
        g_free(json);
        g_object_unref(value);
        (*finish)(out);
      },
      callback);
}

void GtkBackend::snapshot_png(const std::string& label,
                              std::function<void(util::Result<std::vector<std::uint8_t>>)> done) {
  expect_loop_thread("snapshot_png");
  auto* w = impl_->find(label);
  if (!w) return done(util::fail("window not found: " + label));
  using Done = std::function<void(util::Result<std::vector<std::uint8_t>>)>;
  webkit_web_view_get_snapshot(
      w->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Done> finish(static_cast<Done*>(data));
        GError* error = nullptr;
        cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (!surface) {
          std::string text = error ? error->message : "snapshot failed";
          g_clear_error(&error);
          return (*finish)(util::fail(text));
        }
        std::vector<std::uint8_t> png;
        cairo_surface_write_to_png_stream(
            surface,
            [](void* closure, const unsigned char* bytes, unsigned int length) -> cairo_status_t {
              auto* out = static_cast<std::vector<std::uint8_t>*>(closure);
              out->insert(out->end(), bytes, bytes + length);
              return CAIRO_STATUS_SUCCESS;
            },
            &png);
        cairo_surface_destroy(surface);
        (*finish)(std::move(png));
      },
      new Done(std::move(done)));
}

}  // namespace ruva::fw::gtk
