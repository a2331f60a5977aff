// The test driver channel: a harness outside the process listens on a Unix socket and the
// program connects to it (only when its environment names one), so a journey can read what a
// window's page shows and where its elements are on screen, and act through real X input.
// It obeys the harness only once the harness proved the key the environment gave the program
// (fw/test_driver/driver_key.hpp). Then one JSON request per line, one JSON answer per line:
//   {"id":1,"op":"script","label":"chat-1","body":"return 1;"}  -> {"id":1,"ok":true,"value":1}
//   {"id":2,"op":"windows"}  -> {"id":2,"ok":true,"value":{"chat-1":{"xid":..,"x":..,"y":..,"width":..,"height":..,"visible":true}}}
#include <gdk/gdkx.h>
#include <gio/gunixsocketaddress.h>

#include <optional>
#include <utility>

#include "fw/gtk/gtk_impl.hpp"
#include "fw/test_driver/driver_key.hpp"
#include "util/json.hpp"

namespace ruva::fw::gtk {

// How long the harness has to answer the challenge.
constexpr guint kAnswerLimitSeconds = 30;

struct TestDriver {
  GtkBackend* backend = nullptr;
  GtkBackend::Impl* impl = nullptr;
  GSocketConnection* connection = nullptr;
  GDataInputStream* input = nullptr;
  std::optional<DriverChallenge> challenge;  // until the harness answered it
  GCancellable* answer_wait = nullptr;
  guint answer_limit = 0;

  void write(const std::string& line) {
    GOutputStream* stream = g_io_stream_get_output_stream(G_IO_STREAM(connection));
    g_output_stream_write_all(stream, line.data(), line.size(), nullptr, nullptr, nullptr);
  }

  void answer(const util::Json& id, util::Result<util::Json> value) {
    util::Json out = {{"id", id}, {"ok", value.has_value()}};
    if (value) out["value"] = std::move(*value);
    else out["error"] = value.error();
    write(util::to_json_text(out) + "\n");
  }

  void refuse(const std::string& reason) {
    log_driver_refusal(reason);
    g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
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
        input, G_PRIORITY_DEFAULT, challenge ? answer_wait : nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* self = static_cast<TestDriver*>(data);
          gsize length = 0;
          GError* error = nullptr;
          char* line = g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(source), result, &length, &error);
          bool timed_out = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
          g_clear_error(&error);
          if (self->answer_limit) g_source_remove(std::exchange(self->answer_limit, 0));
          if (!line) {
            // The harness went away; the program goes on without it.
            if (self->challenge)
              self->refuse(timed_out ? "the listener did not answer the challenge in time"
                                     : "the listener closed the channel without answering the challenge");
            return;
          }
          std::string text(line, length);
          g_free(line);
          if (self->challenge) {
            // The first line: the harness's answer to the challenge.
            auto proved = std::exchange(self->challenge, std::nullopt)->check(text);
            if (!proved) return self->refuse("the listener: " + proved.error());
          } else {
            self->handle(text);
          }
          self->read_next();
        },
        this);
  }
};

void GtkBackend::connect_test_driver(const std::string& socket_path, const std::optional<std::string>& key) {
  expect_loop_thread("connect_test_driver");
  if (!key) return log_driver_refusal(std::string("no key in the environment (") + kTestDriverKeyVariable +
                                      "); not connecting");
  auto challenge = DriverChallenge::make(*key);
  if (!challenge) return log_driver_refusal(challenge.error());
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
  driver->challenge = std::move(*challenge);
  driver->write(driver->challenge->line());
  // Nothing is read but the answer until it came; a harness that keeps silent is let go.
  driver->answer_wait = g_cancellable_new();
  driver->answer_limit = g_timeout_add_seconds(
      kAnswerLimitSeconds,
      [](gpointer data) {
        auto* self = static_cast<TestDriver*>(data);
        self->answer_limit = 0;
        g_cancellable_cancel(self->answer_wait);
        return G_SOURCE_REMOVE;
      },
      driver);
  driver->read_next();
}

}  // namespace ruva::fw::gtk
