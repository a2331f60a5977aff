// The test driver channel: a harness outside the process listens on a Unix socket and the
// program connects to it (only when its environment names one), so a journey can read what a
// window's page shows and where its elements are on screen, and act through real X input.
// One JSON request per line, one JSON answer per line:
//   {"id":1,"op":"script","label":"chat-1","body":"return 1;"}  -> {"id":1,"ok":true,"value":1}
//   {"id":2,"op":"windows"}  -> {"id":2,"ok":true,"value":{"chat-1":{"xid":..,"x":..,"y":..,"width":..,"height":..,"visible":true}}}
#include <gdk/gdkx.h>
#include <gio/gunixsocketaddress.h>

#include "fw/gtk/gtk_impl.hpp"
#include "util/json.hpp"

namespace ruva::fw::gtk {

struct TestDriver {
  GtkBackend* backend = nullptr;
  GtkBackend::Impl* impl = nullptr;
  GSocketConnection* connection = nullptr;
  GDataInputStream* input = nullptr;

  void answer(const util::Json& id, util::Result<util::Json> value) {
    util::Json out = {{"id", id}, {"ok", value.has_value()}};
    if (value) out["value"] = std::move(*value);
    else out["error"] = value.error();
    std::string line = util::to_json_text(out) + "\n";
    GOutputStream* stream = g_io_stream_get_output_stream(G_IO_STREAM(connection));
    g_output_stream_write_all(stream, line.data(), line.size(), nullptr, nullptr, nullptr);
  }

  util::Json windows() {
    util::Json out = util::Json::object();
    for (auto& [label, w] : impl->windows) {
      // The page's origin on the screen: the view's own window, inside any decoration.
      gint x = 0, y = 0;
      GdkWindow* view_window = gtk_widget_get_window(GTK_WIDGET(w->view));
      if (view_window) gdk_window_get_origin(view_window, &x, &y);
      GtkAllocation size;
      gtk_widget_get_allocation(GTK_WIDGET(w->view), &size);
      // The toplevel's X window, for a screenshot of what the window shows whatever its visual.
      GdkWindow* top = gtk_widget_get_window(w->window);
      unsigned long xid = top && GDK_IS_X11_WINDOW(top) ? gdk_x11_window_get_xid(top) : 0;
      out[label] = {{"xid", xid}, {"x", x}, {"y", y}, {"width", size.width}, {"height", size.height},
                    {"visible", static_cast<bool>(gtk_widget_get_visible(w->window))}, {"mapped", w->mapped}};
    }
    return out;
  }

  void handle(const std::string& line) {
    auto request = util::parse_json(line);
    if (!request || !request->is_object()) return answer(nullptr, util::fail("not a JSON object"));
    util::Json id = request->value("id", util::Json());
    std::string op = request->value("op", "");
    if (op == "windows") return answer(id, windows());
    if (op == "script") {
      backend->run_script(request->value("label", ""), request->value("body", ""),
                          [this, id](util::Result<std::string> text) {
                            if (!text) return answer(id, util::fail(text.error()));
                            auto value = util::parse_json(*text, util::DuplicateKeys::Allow);
                            if (!value) return answer(id, util::fail("the page's value is not JSON"));
                            answer(id, std::move(*value));
                          });
      return;
    }
    answer(id, util::fail("unknown op: " + op));
  }

  void read_next() {
    g_data_input_stream_read_line_async(
        input, G_PRIORITY_DEFAULT, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* self = static_cast<TestDriver*>(data);
          gsize length = 0;
          char* line = g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(source), result, &length, nullptr);
          if (!line) return;  // the harness went away; the program goes on without it
          std::string text(line, length);
          g_free(line);
          self->handle(text);
          self->read_next();
        },
        this);
  }
};

void GtkBackend::connect_test_driver(const std::string& socket_path) {
  expect_loop_thread("connect_test_driver");
  GSocketClient* client = g_socket_client_new();
  GSocketAddress* address = g_unix_socket_address_new(socket_path.c_str());
  GError* error = nullptr;
  GSocketConnection* connection = g_socket_client_connect(client, G_SOCKET_CONNECTABLE(address), nullptr, &error);
  g_object_unref(address);
  g_object_unref(client);
  if (!connection) {
    g_printerr("test driver: cannot connect to %s: %s\n", socket_path.c_str(), error ? error->message : "?");
    g_clear_error(&error);
    return;
  }
  // Lives as long as the process: the channel ends with it.
  auto* driver = new TestDriver{this, impl_.get(), connection, nullptr};
  driver->input = g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(connection)));
  driver->read_next();
}

}  // namespace ruva::fw::gtk
