// What a webview may do: only our pages load, a page's own blob: URLs are saved as downloads, no
// new windows but the image viewer for the page's own pictures, the context menu through the
// application's filter, no GL compositing where only a software renderer exists, and a page whose
// web process ended is loaded again.
#include <filesystem>
#include <system_error>

#include "fw/gtk/compositing.hpp"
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

std::filesystem::path downloads_folder(const GtkOptions& options) {
  if (!options.downloads_folder.empty()) return options.downloads_folder;
  if (const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)) return dir;
  return std::filesystem::path(g_get_home_dir()) / "Downloads";
}

// The page names the file; only its last component counts, so the name cannot leave the folder,
// and an existing file is never replaced: "name (2).json" follows "name.json".
std::filesystem::path free_destination(const std::filesystem::path& folder, const char* suggested) {
  std::filesystem::path name = std::filesystem::path(suggested ? suggested : "").filename();
  if (name.empty() || name == "." || name == "..") name = "download";
  std::filesystem::path candidate = folder / name;
  std::error_code ec;
  for (int n = 2; std::filesystem::exists(candidate, ec); ++n) {
    candidate = folder / (name.stem().string() + " (" + std::to_string(n) + ")" + name.extension().string());
  }
  return candidate;
}

struct DownloadWatch {
  const GtkOptions* options;
  std::string path;
};

}  // namespace

bool GtkBackend::Impl::is_own_blob_uri(std::string_view uri) {
  const std::string own_blob = std::string("blob:") + kPageScheme + "://localhost/";
  return uri.starts_with(own_blob);
}

// Downloads start only from a page's own blob: URL (the navigation policy below); anything else
// that reaches the download machinery is cancelled.
void GtkBackend::Impl::accept_own_downloads() {
  auto on_started = +[](WebKitWebContext*, WebKitDownload* download, gpointer data) {
    auto* options = static_cast<const GtkOptions*>(data);
    const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
    if (!uri || !is_own_blob_uri(uri)) {
      webkit_download_cancel(download);
      return;
    }
    auto* watch = new DownloadWatch{options, {}};
    auto on_destination = +[](WebKitDownload* d, const gchar* suggested, gpointer data) -> gboolean {
      auto* watch = static_cast<DownloadWatch*>(data);
      auto folder = downloads_folder(*watch->options);
      std::error_code ec;
      std::filesystem::create_directories(folder, ec);
      watch->path = free_destination(folder, suggested).string();
      GError* error = nullptr;
      gchar* file_uri = g_filename_to_uri(watch->path.c_str(), nullptr, &error);
      if (!file_uri) {
        g_printerr("download destination %s: %s\n", watch->path.c_str(), error ? error->message : "invalid");
        g_clear_error(&error);
        webkit_download_cancel(d);
        return TRUE;
      }
      webkit_download_set_destination(d, file_uri);
      g_free(file_uri);
      return TRUE;
    };
    auto on_finished = +[](WebKitDownload*, gpointer data) {
      auto* watch = static_cast<DownloadWatch*>(data);
      if (!watch->path.empty() && watch->options->on_download_finished) watch->options->on_download_finished(watch->path);
    };
    auto on_failed = +[](WebKitDownload*, GError* error, gpointer data) {
      auto* watch = static_cast<DownloadWatch*>(data);
      g_printerr("download to %s failed: %s\n", watch->path.c_str(), error ? error->message : "unknown");
      watch->path.clear();
    };
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_destination), watch);
    g_signal_connect(download, "failed", G_CALLBACK(on_failed), watch);
    // "finished" follows "failed" too; the watch ends with it.
    g_signal_connect_data(download, "finished", G_CALLBACK(on_finished), watch,
                          [](gpointer data, GClosure*) { delete static_cast<DownloadWatch*>(data); }, GConnectFlags{});
  };
  g_signal_connect(context, "download-started", G_CALLBACK(on_started), &options);
}

void GtkBackend::Impl::decide_compositing(const GlDevices& devices) {
  accelerated_compositing = gtk::accelerated_compositing(devices, [](const char* name) { return g_getenv(name); });
  if (!*accelerated_compositing) g_printerr("pages are drawn without accelerated compositing: no GPU renderer\n");
}

WebKitSettings* GtkBackend::Impl::new_view_settings() {
  // Asked once, when the first view is made, unless the start found no GPU at all.
  if (!accelerated_compositing) decide_compositing(probe_gl_devices());
  auto* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  // The pages write the clipboard after a command's answer (a stored chat loaded first, the
  // clipboard route asked once per page), by then outside the click that asked for it, and WebKit
  // refuses such a write unless the page may use the clipboard. Only our embedded pages load here.
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  // Given when the view is made: switching it on a view whose web process already serves another
  // view ends that process.
  if (!*accelerated_compositing)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  return settings;
}

void GtkBackend::Impl::apply_webview_policy(Window& w) {
  g_signal_connect(w.view, "decide-policy", G_CALLBACK(&Impl::on_decide_policy), &w);
  g_signal_connect(w.view, "create", G_CALLBACK(&Impl::on_create), &w);
  g_signal_connect(w.view, "context-menu", G_CALLBACK(&Impl::on_context_menu), &w);
  g_signal_connect(w.view, "web-process-terminated", G_CALLBACK(&Impl::on_web_process_terminated), &w);
}

// Only the embedded pages load in our webviews; a navigation to the page's own blob: URL (a link
// with the download attribute) is saved as a download instead of replacing the page; every other
// navigation is refused, and every new window but the image viewer for the page's own blob: or
// data:image URL.
gboolean GtkBackend::Impl::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri && is_own_blob_uri(uri)) {
      webkit_policy_decision_download(decision);
      return TRUE;
    }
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

void GtkBackend::Impl::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
  page_lost_process(*static_cast<Window*>(data), "ended", false);
}

bool GtkBackend::Impl::loads_page_of_its_own(const Window& except) const {
  for (const auto& [label, w] : windows)
    if (w.get() != &except && w->loading && !w->reloading_for_another && !w->page_lost) return true;
  return false;
}

void GtkBackend::Impl::page_lost_process(Window& w, const char* how, bool webkit_reloads) {
  ++w.process_ends;
  if (w.page_lost) return;
  // The windows share their web process, so an end takes every page down; only a page that loads
  // can be the one that ended it. A page that was up is loaded again, and while it loads again
  // for that reason a further end is charged to the pages that load of their own, if any.
  if (!w.loading) {
    w.reloading_for_another = true;
  } else if (!w.reloading_for_another || !w.impl->loads_page_of_its_own(w)) {
    if (w.reloads >= kMaxPageReloads) {
      g_printerr("web process of window %s %s; it ended %d times while its page loaded, so the page is not "
                 "loaded again\n", w.label.c_str(), how, w.reloads + 1);
      w.page_lost = true;
      if (webkit_reloads) webkit_web_view_stop_loading(w.view);
      if (w.impl->app && w.impl->options.on_page_lost) w.impl->options.on_page_lost(*w.impl->app, w.label);
      return;
    }
    ++w.reloads;
    w.reloading_for_another = false;
  }
  w.loading = true;
  g_printerr("web process of window %s %s; reloading its page\n", w.label.c_str(), how);
  // The application hears of it before the new page can ask it anything.
  if (w.impl->app) w.impl->app->dispatch_window_event(WindowEvent{w.label, WindowEventKind::PageReloaded});
  if (!webkit_reloads) {
    // A view that forgot its page's address has nothing to reload.
    if (const char* uri = webkit_web_view_get_uri(w.view); uri && *uri) webkit_web_view_reload(w.view);
    else load_page(w, w.uri);
  }
  if (w.impl->options.on_page_reload) w.impl->options.on_page_reload(w.label);
}

}  // namespace ruva::fw::gtk
