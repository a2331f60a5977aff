// The plain image viewer: a page may open its own blob: URL, or a data:image URL, with
// window.open to show a picture in a window of its own. The viewer's webview is related to the
// caller's (so the blob resolves in the same web process) but gets a content manager of its own
// (no page channel, so no bridge), scripts off, no navigation past the picture, no context menu
// and no further windows. It is no program window: it has no label and the application does not
// see it.
#include "fw/gtk/gtk_impl.hpp"

namespace ruva::fw::gtk {

namespace {

// The address a viewer was opened for, kept on its window.
constexpr const char* kViewerUriKey = "ruva-viewer-uri";

struct Viewer {
  std::vector<GtkWidget*>* open = nullptr;  // the backend's list of open viewers
  GtkWidget* window = nullptr;
  std::string uri;
};

std::string request_uri(WebKitNavigationAction* action) {
  const char* uri = action ? webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)) : nullptr;
  return uri ? uri : "";
}

// Inside a viewer only the picture itself loads; nothing opens from it.
gboolean on_viewer_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  auto* viewer = static_cast<Viewer*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    if (request_uri(action) == viewer->uri) return FALSE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void on_viewer_destroyed(GtkWidget*, gpointer data) {
  auto* viewer = static_cast<Viewer*>(data);
  std::erase(*viewer->open, viewer->window);
  delete viewer;
}

}  // namespace

bool GtkBackend::Impl::is_viewer_uri(std::string_view uri) {
  return is_own_blob_uri(uri) || uri.starts_with("data:image/");
}

GtkWidget* GtkBackend::Impl::on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
  auto* w = static_cast<Window*>(data);
  std::string uri = request_uri(action);
  if (!is_viewer_uri(uri)) return nullptr;

  auto* settings = w->impl->new_view_settings();
  webkit_settings_set_enable_javascript(settings, FALSE);
  auto* content = webkit_user_content_manager_new();
  auto* viewer_view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", view, "settings", settings, "user-content-manager", content, nullptr));
  g_object_unref(settings);
  g_object_unref(content);

  auto* viewer = new Viewer{&w->impl->viewers, gtk_window_new(GTK_WINDOW_TOPLEVEL), uri};
  auto* window = GTK_WINDOW(viewer->window);
  gtk_window_set_default_size(window, 800, 600);
  if (auto* parent = GTK_WINDOW(w->window)) gtk_window_set_transient_for(window, parent);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER_ON_PARENT);
  gtk_container_add(GTK_CONTAINER(viewer->window), GTK_WIDGET(viewer_view));
  g_signal_connect(viewer_view, "decide-policy", G_CALLBACK(on_viewer_policy), viewer);
  g_signal_connect(viewer_view, "context-menu", G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                                              WebKitHitTestResult*, gpointer) -> gboolean { return TRUE; }),
                   nullptr);
  g_signal_connect(viewer_view, "ready-to-show", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                     gtk_widget_show_all(static_cast<GtkWidget*>(data));
                   }),
                   viewer->window);
  g_signal_connect(viewer_view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                     gtk_widget_destroy(static_cast<GtkWidget*>(data));
                   }),
                   viewer->window);
  g_object_set_data_full(G_OBJECT(viewer->window), kViewerUriKey, g_strdup(uri.c_str()), g_free);
  g_signal_connect(viewer->window, "destroy", G_CALLBACK(on_viewer_destroyed), viewer);
  w->impl->viewers.push_back(viewer->window);
  return GTK_WIDGET(viewer_view);
}

std::vector<std::string> GtkBackend::image_viewer_uris() {
  expect_loop_thread("image_viewer_uris");
  std::vector<std::string> uris;
  for (auto* window : impl_->viewers) {
    const auto* uri = static_cast<const char*>(g_object_get_data(G_OBJECT(window), kViewerUriKey));
    uris.emplace_back(uri ? uri : "");
  }
  return uris;
}

}  // namespace ruva::fw::gtk
