// Files dragged in from outside reach the application (as drag-drop events), not the page; so do
// the names of files pasted from the clipboard, which the web view does not give the page.
#include "fw/gtk/gtk_impl.hpp"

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

// Files of this machine only: a file URI that names another host would otherwise be read as the
// local file of the same path, and other schemes are no files at all.
std::vector<std::string> GtkBackend::Impl::local_paths(gchar** uris) {
  std::vector<std::string> paths;
  if (!uris) return paths;
  for (gchar** u = uris; *u; ++u) {
    gchar* host = nullptr;
    gchar* file = g_filename_from_uri(*u, &host, nullptr);
    const bool local = !host || g_ascii_strcasecmp(host, "localhost") == 0 || g_ascii_strcasecmp(host, g_get_host_name()) == 0;
    if (file && local) paths.emplace_back(file);
    g_free(file);
    g_free(host);
  }
  g_strfreev(uris);
  return paths;
}

namespace {

// The list some file managers offer instead of (or beside) a URI list: "copy" or "cut", then one
// URI a line.
gchar** copied_files_uris(GtkClipboard* clipboard) {
  GtkSelectionData* data = gtk_clipboard_wait_for_contents(clipboard, gdk_atom_intern_static_string("x-special/gnome-copied-files"));
  if (!data) return nullptr;
  gchar** lines = nullptr;
  const guchar* bytes = gtk_selection_data_get_data(data);
  const gint length = gtk_selection_data_get_length(data);
  if (bytes && length > 0) {
    gchar* text = g_strndup(reinterpret_cast<const gchar*>(bytes), static_cast<gsize>(length));
    gchar** all = g_strsplit(text, "\n", -1);
    g_free(text);
    // The first line is the operation; the URIs follow, each without its line end.
    const guint count = g_strv_length(all);
    lines = g_new0(gchar*, count > 0 ? count : 1);
    for (guint i = 1, kept = 0; i < count; ++i)
      if (gchar* uri = g_strstrip(all[i]); *uri) lines[kept++] = g_strdup(uri);
    g_strfreev(all);
  }
  gtk_selection_data_free(data);
  return lines;
}

}  // namespace

util::Result<std::vector<std::string>> GtkBackend::clipboard_file_paths_impl() {
  // Waits in a nested loop for the clipboard's owner, as a modal dialog does.
  auto* clipboard = gtk_clipboard_get_for_display(gdk_display_get_default(), GDK_SELECTION_CLIPBOARD);
  if (!clipboard) return util::fail("no clipboard");
  if (gchar** uris = gtk_clipboard_wait_for_uris(clipboard)) return Impl::local_paths(uris);
  return Impl::local_paths(copied_files_uris(clipboard));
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
  std::vector<std::string> paths = local_paths(gtk_selection_data_get_uris(selection));
  if (w->drag.dropping) {
    w->drag = FileDrag{};
    gtk_drag_finish(context, TRUE, FALSE, time);
    w->impl->dispatch_drop(w, DragDropEvent::Kind::Drop, std::move(paths), x, y);
  } else {
    w->impl->dispatch_drop(w, DragDropEvent::Kind::Enter, std::move(paths), x, y);
  }
}

}  // namespace ruva::fw::gtk
