// The pages' tooltips (their title attributes, which the view shows as toolkit tooltips).
//
// The view learns what lies under the pointer from its web process, after the fact: a tooltip
// asked for by a pointer move can arrive after the click that follows it, and then stays on
// while the pointer rests, though the click already closed the panel its button was on. So a
// press of a button or a key holds tooltips back until the pointer moves again.
//
// The toolkit keeps a tooltip on the monitor but not on its window, so one near the window's
// edge stood out past it: a tooltip of one of our windows is moved back inside that window.
#include <algorithm>

#include "fw/gtk/gtk_impl.hpp"

namespace ruva::fw::gtk {

namespace {

// Moves a tooltip window that stands out past the window it belongs to back inside it.
gboolean keep_inside_owner(GSignalInvocationHint*, guint, const GValue* values, gpointer) {
  auto* widget = GTK_WIDGET(g_value_get_object(&values[0]));
  if (!GTK_IS_WINDOW(widget) || gtk_window_get_type_hint(GTK_WINDOW(widget)) != GDK_WINDOW_TYPE_HINT_TOOLTIP)
    return TRUE;
  auto* owner = gtk_window_get_transient_for(GTK_WINDOW(widget));
  auto* tip = gtk_widget_get_window(widget);
  if (!owner || !tip || !gtk_widget_get_window(GTK_WIDGET(owner))) return TRUE;
  GdkRectangle bounds;
  gdk_window_get_frame_extents(gtk_widget_get_window(GTK_WIDGET(owner)), &bounds);
  int x = 0, y = 0;
  gdk_window_get_origin(tip, &x, &y);
  int width = gdk_window_get_width(tip);
  // Wider than the window: it starts at the window's left edge.
  int inside = std::max(bounds.x, std::min(x, bounds.x + bounds.width - width));
  if (inside != x) gdk_window_move(tip, inside, y);
  return TRUE;
}

}  // namespace

void GtkBackend::Impl::keep_tooltips_inside_windows() {
  g_signal_add_emission_hook(g_signal_lookup("configure-event", GTK_TYPE_WIDGET), 0, keep_inside_owner, nullptr,
                             nullptr);
}

void GtkBackend::Impl::hold_tooltips_after_presses(Window& w) {
  g_signal_connect(w.view, "button-press-event", G_CALLBACK(&Impl::on_view_press), &w);
  g_signal_connect(w.view, "key-press-event", G_CALLBACK(&Impl::on_view_press), &w);
  g_signal_connect(w.view, "motion-notify-event", G_CALLBACK(&Impl::on_view_motion), &w);
  g_signal_connect(w.view, "query-tooltip", G_CALLBACK(&Impl::on_query_tooltip), &w);
}

gboolean GtkBackend::Impl::on_view_press(GtkWidget*, GdkEvent* event, gpointer data) {
  auto* w = static_cast<Window*>(data);
  w->tooltips_held = true;
  double x = 0, y = 0;
  if (gdk_event_get_root_coords(event, &x, &y)) w->held_at = {x, y};
  return FALSE;
}

gboolean GtkBackend::Impl::on_view_motion(GtkWidget*, GdkEventMotion* event, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (w->tooltips_held && (event->x_root != w->held_at.x || event->y_root != w->held_at.y)) w->tooltips_held = false;
  return FALSE;
}

gboolean GtkBackend::Impl::on_query_tooltip(GtkWidget* widget, gint, gint, gboolean, GtkTooltip*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (!w->tooltips_held) return FALSE;  // the view answers with the page's tooltip
  g_signal_stop_emission_by_name(widget, "query-tooltip");
  return FALSE;
}

}  // namespace ruva::fw::gtk
