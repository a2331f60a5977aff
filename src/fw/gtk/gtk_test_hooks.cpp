// Test and benchmark hooks: a script's result from a page, a picture of a page, the open file dialog,
// ending a page's web process, a view deaf to its reported ends.
#include "fw/gtk/gtk_impl.hpp"

namespace ruva::fw::gtk {

// Runs `body` as the body of an async function in the page, so a value comes back only through
// `return`, and a returned promise is awaited first. `done` gets the value as JSON text. For an
// unknown label it is called before this returns, otherwise later from the main loop.
void GtkBackend::run_script(const std::string& label, const std::string& body,
                            std::function<void(util::Result<std::string>)> done) {
  expect_loop_thread("run_script");
  auto* w = impl_->find(label);
  if (!w) return done(util::fail("window not found: " + label));
  // WebKit's C callback carries a single pointer, so the handler moves to the heap; the callback
  // takes it into a unique_ptr first, which frees it on the failure path too.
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
        // JSON has no undefined, so a body without `return` answers "null"; a value that yields no
        // JSON text, such as a function, ends up as "null" on the next line.
        char* json = jsc_value_is_undefined(value) ? g_strdup("null") : jsc_value_to_json(value, 0);
        std::string out = json ? json : "null";
        g_free(json);
        g_object_unref(value);
        (*finish)(out);
      },
      callback);
}

// Pictures the part of the page in view, not its whole scrolled length, and hands over the PNG
// file's bytes.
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
        // cairo hands the PNG over in pieces, so each call appends to `png`.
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

// Views share the first view's web process, so ending it for one label can take the pages of other
// windows with it.
void GtkBackend::end_web_process(const std::string& label) {
  expect_loop_thread("end_web_process");
  if (auto* w = impl_->find(label)) webkit_web_view_terminate_web_process(w->view);
}

void GtkBackend::stop_hearing_process_end_reports(const std::string& label) {
  expect_loop_thread("stop_hearing_process_end_reports");
  // Matches handler and window together. `on_uri_changed` stays connected, so an end is then
  // noticed by its idle check, through the forgotten address.
  if (auto* w = impl_->find(label))
    g_signal_handlers_disconnect_by_func(w->view, reinterpret_cast<gpointer>(&Impl::on_web_process_terminated), w);
}

// The label need not have a window yet: `serve` looks it up at each request and keeps a match
// referenced but unanswered, so that page's load does not finish.
void GtkBackend::hold_page_loads(const std::string& label) {
  expect_loop_thread("hold_page_loads");
  impl_->held_pages.push_back(label);
}

std::vector<std::string> GtkBackend::pages_loading() {
  expect_loop_thread("pages_loading");
  std::vector<std::string> labels;
  // A pending `process_check` counts as loading: the page has lost its address, but `loading` can
  // still be false until the reload starts.
  for (const auto& [label, w] : impl_->windows)
    if (w->loading || w->process_check) labels.push_back(label);
  return labels;
}

// Empty when no dialog is open; `owner` keeps its default when the dialog's parent is none of our
// windows.
std::optional<GtkBackend::FileDialogFacts> GtkBackend::open_file_dialog() {
  expect_loop_thread("open_file_dialog");
  if (!impl_->file_dialog) return std::nullopt;
  FileDialogFacts facts;
  const char* title = gtk_window_get_title(GTK_WINDOW(impl_->file_dialog));
  facts.title = title ? title : "";
  GtkWindow* parent = gtk_window_get_transient_for(GTK_WINDOW(impl_->file_dialog));
  for (const auto& [label, w] : impl_->windows)
    if (parent && GTK_WINDOW(w->window) == parent) facts.owner = label;
  return facts;
}

void GtkBackend::cancel_file_dialog() {
  expect_loop_thread("cancel_file_dialog");
  // Only sends the cancel response; closing the dialog is left to whatever handles that response.
  if (impl_->file_dialog) gtk_dialog_response(GTK_DIALOG(impl_->file_dialog), GTK_RESPONSE_CANCEL);
}

}  // namespace ruva::fw::gtk
