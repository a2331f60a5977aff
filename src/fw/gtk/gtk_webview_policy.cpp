// What a webview may do: only our pages load, no new windows but the image viewer for the page's
// own pictures, the context menu through the application's filter, and a page whose web process
// ended is loaded again.
#include "fw/gtk/gtk_impl.hpp"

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
  g_signal_connect(w.view, "create", G_CALLBACK(&Impl::on_create), &w);
  g_signal_connect(w.view, "context-menu", G_CALLBACK(&Impl::on_context_menu), &w);
  g_signal_connect(w.view, "web-process-terminated", G_CALLBACK(&Impl::on_web_process_terminated), &w);
}

// Only the embedded pages load in our webviews; every other navigation is refused, and every new
// window but the image viewer for the page's own blob: or data:image URL.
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
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri && is_viewer_uri(uri)) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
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
