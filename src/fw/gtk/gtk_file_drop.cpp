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

std::vector<std::string> GtkBackend::Impl::local_paths(gchar** uris) {
  std::vector<std::string> paths;
  if (!uris) return paths;
  for (gchar** u = uris; *u; ++u) {
    if (gchar* file = g_filename_from_uri(*u, nullptr, nullptr)) {
      paths.emplace_back(file);
      g_free(file);
    }
  }
  g_strfreev(uris);
  return paths;
}

util::Result<std::vector<std::string>> GtkBackend::clipboard_file_paths_impl() {
  // Waits in a nested loop for the clipboard's owner, as a modal dialog does.
  auto* clipboard = gtk_clipboard_get_for_display(gdk_display_get_default(), GDK_SELECTION_CLIPBOARD);
  if (!clipboard) return util::fail("no clipboard");
  return Impl::local_paths(gtk_clipboard_wait_for_uris(clipboard));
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
