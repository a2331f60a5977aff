// The test driver channel: a harness outside the process listens on a Unix socket and the
// program connects to it (only when its environment names one), so a journey can read what a
// window's page shows and where its elements are on screen, and act through real X input.
// It obeys the harness only once the harness proved the key the environment gave the program
// (fw/test_driver/driver_key.hpp), and until then keeps the bounds of fw/test_driver/driver_channel.hpp.
// Then one JSON request per line, one JSON answer per line:
//   {"id":1,"op":"script","label":"chat-1","body":"return 1;"}  -> {"id":1,"ok":true,"value":1}
//   {"id":2,"op":"windows"}  -> {"id":2,"ok":true,"value":{"chat-1":{"xid":..,"x":..,"y":..,"width":..,"height":..,"visible":true}}}
#include <gdk/gdkx.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "fw/gtk/gtk_impl.hpp"
#include "fw/test_driver/driver_channel.hpp"
#include "fw/test_driver/driver_key.hpp"
#include "util/json.hpp"

namespace ruva::fw::gtk {

struct TestDriver {
  GtkBackend* backend = nullptr;
  GtkBackend::Impl* impl = nullptr;
  GSocketConnection* connection = nullptr;
  std::optional<DriverChallenge> challenge;  // until the harness answered it
  GCancellable* answer_wait = nullptr;
  guint answer_limit = 0;
  char buffer[4096] = {};
  std::string pending;  // what was read after the last whole line

  ~TestDriver() {
    if (answer_limit) g_source_remove(answer_limit);
    g_clear_object(&answer_wait);
    g_clear_object(&connection);
  }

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

  // Ends the channel of a listener that did not prove the key: nothing of it stays behind. Called
  // only where no read is under way.
  void refuse(const std::string& reason) {
    log_driver_refusal(reason);
    g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
    delete this;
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
    if (!request || !request->is_object()) {
      // Answered as its own where its id can be read, so the caller knows which request failed.
      auto id = util::top_level_id(line);
      return answer(id ? util::Json(*id) : util::Json(nullptr),
                    util::fail(request ? std::string("not a JSON object") : "not a JSON object: " + request.error()));
    }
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
    // Before the answer, no more than its limit is ever held.
    std::size_t room = challenge ? kDriverAnswerLineLimit - pending.size() : sizeof buffer;
    g_input_stream_read_async(g_io_stream_get_input_stream(G_IO_STREAM(connection)), buffer,
                              std::min(room, sizeof buffer), G_PRIORITY_DEFAULT, challenge ? answer_wait : nullptr,
                              &TestDriver::on_read, this);
  }

  static void on_read(GObject* source, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<TestDriver*>(data);
    GError* error = nullptr;
    gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &error);
    bool timed_out = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    g_clear_error(&error);
    if (n <= 0) {
      if (self->challenge)
        return self->refuse(timed_out ? "the listener did not answer the challenge in time"
                                      : "the listener closed the channel without answering the challenge");
      // The harness went away; the program goes on without it (calls in flight still hold the channel).
      g_io_stream_close(G_IO_STREAM(self->connection), nullptr, nullptr);
      return;
    }
    self->pending.append(self->buffer, static_cast<std::size_t>(n));
    if (self->challenge) {
      auto end = self->pending.find('\n');
      if (end == std::string::npos) {
        if (self->pending.size() >= kDriverAnswerLineLimit)
          return self->refuse("the listener sent " + std::to_string(kDriverAnswerLineLimit) +
                              " bytes without answering the challenge");
        return self->read_next();
      }
      // The first line: the harness's answer to the challenge.
      if (self->answer_limit) g_source_remove(std::exchange(self->answer_limit, 0));
      auto proved = std::exchange(self->challenge, std::nullopt)->check(std::string_view(self->pending).substr(0, end));
      if (!proved) return self->refuse("the listener: " + proved.error());
      self->pending.erase(0, end + 1);
    }
    for (auto end = self->pending.find('\n'); end != std::string::npos; end = self->pending.find('\n')) {
      std::string line = self->pending.substr(0, end);
      self->pending.erase(0, end + 1);
      self->handle(line);
    }
    self->read_next();
  }
};

void GtkBackend::connect_test_driver(const std::string& socket_path, const std::optional<std::string>& key) {
  expect_loop_thread("connect_test_driver");
  if (!key) return log_driver_refusal(std::string("no key in the environment (") + kTestDriverKeyVariable +
                                      "); not connecting");
  auto challenge = DriverChallenge::make(*key);
  if (!challenge) return log_driver_refusal(challenge.error());
  auto cannot_connect = [&](const std::string& why) {
    g_printerr("test driver: cannot connect to %s: %s\n", socket_path.c_str(), why.c_str());
  };
  sockaddr_un address{.sun_family = AF_UNIX, .sun_path = {}};
  if (socket_path.size() >= sizeof address.sun_path) return cannot_connect("the path is too long for a socket");
  socket_path.copy(address.sun_path, sizeof address.sun_path - 1);
  // On the loop thread: the connect is bounded, so a listener that takes no connection holds it briefly.
  auto connected = connect_driver_socket(reinterpret_cast<const sockaddr*>(&address), sizeof address);
  if (!connected) return cannot_connect(connected.error());
  GError* error = nullptr;
  GSocket* socket = g_socket_new_from_fd(*connected, &error);  // owns the descriptor, even when it fails
  if (!socket) {
    cannot_connect(error ? error->message : "?");
    return g_clear_error(&error);
  }
  // A listener that proved the key keeps the channel as long as the process runs; one that did not
  // is let go at once (TestDriver::refuse).
  auto* driver = new TestDriver;
  driver->backend = this;
  driver->impl = impl_.get();
  driver->connection = g_socket_connection_factory_create_connection(socket);
  g_object_unref(socket);
  driver->challenge = std::move(*challenge);
  driver->write(driver->challenge->line());
  // Nothing is read but the answer until it came; a harness that keeps silent, or drips its answer
  // past the limit, is let go: one timer for the whole answer, not for each read.
  driver->answer_wait = g_cancellable_new();
  driver->answer_limit = g_timeout_add(
      static_cast<guint>(driver_answer_time_limit().count()),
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
