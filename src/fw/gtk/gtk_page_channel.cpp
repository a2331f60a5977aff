// The page channel: embedded pages from our own scheme with the configuration's CSP header, page
// messages in (with the caller's label taken from the window) and replies and events out.
#include <utility>

#include "fw/gtk/bridge_messages.hpp"
#include "fw/gtk/gtk_impl.hpp"
#include "fw/gtk/page_headers.hpp"
#include "util/json.hpp"
#include "util/random.hpp"

namespace ruva::fw::gtk {

namespace {

// The page's end of the channel, injected into the window's main frame only, before any page
// script runs. `post` also answers the reply text as a promise, so a caller that sent something
// unreadable still learns why. Every message it posts starts with the window's channel key.
std::string channel_script(const std::string& label, const std::string& key) {
  return "(() => {\n"
         "  const handler = window.webkit.messageHandlers.ruva;\n"
         "  const key = " + util::to_json_text(util::Json(key)) + ";\n"
         "  const channel = {\n"
         "    label: " + util::to_json_text(util::Json(label)) + ",\n"
         "    post(text) {\n"
         "      return handler.postMessage(key + String(text)).then((reply) => {\n"
         "        if (typeof channel.receive === 'function') channel.receive(reply);\n"
         "        return reply;\n"
         "      });\n"
         "    },\n"
         "  };\n"
         "  Object.defineProperty(window, '__RUVA_FW__', { value: channel, enumerable: false });\n"
         "})();\n";
}

}  // namespace

void GtkBackend::Impl::register_page_scheme() {
  webkit_web_context_register_uri_scheme(context, kPageScheme, &Impl::serve, this, nullptr);
  auto* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);
}

util::Result<void> GtkBackend::Impl::open_page_channel(Window& w) {
  auto key = util::random_hex(16);
  if (!key) return util::fail("the page channel of window " + w.label + " has no key: " + key.error());
  w.channel_key = std::move(*key);
  w.content = webkit_user_content_manager_new();
  auto* script = webkit_user_script_new(channel_script(w.label, w.channel_key).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(w.content, script);
  webkit_user_script_unref(script);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(w.content, "ruva", nullptr)) {
    g_object_unref(w.content);
    w.content = nullptr;
    return util::fail("the page channel of window " + w.label + " could not be registered");
  }
  g_signal_connect(w.content, "script-message-with-reply-received::ruva", G_CALLBACK(&Impl::on_message), &w);
  return {};
}

std::string GtkBackend::Impl::page_uri(const std::string& url) {
  auto path = url;
  while (!path.empty() && path.front() == '/') path.erase(0, 1);
  return std::string(kPageScheme) + "://localhost/" + path;
}

// The custom scheme: embedded files, HTML with the configuration's CSP.
void GtkBackend::Impl::serve(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  if (!self->held_pages.empty()) {
    auto* view = webkit_uri_scheme_request_get_web_view(request);
    for (const auto& label : self->held_pages) {
      if (auto* w = self->find(label); w && w->view == view) {
        self->held_requests.push_back(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)));
        return;
      }
    }
  }
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  std::optional<Asset> asset = self->options.assets ? self->options.assets(path) : std::nullopt;
  if (!asset) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", path.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto* bytes = g_bytes_new(asset->bytes.data(), asset->bytes.size());
  GRef<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  GRef<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.ptr, static_cast<gint64>(asset->bytes.size())));
  webkit_uri_scheme_response_set_content_type(response.ptr, asset->content_type.c_str());
  auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (carries_content_security_policy(asset->content_type) && self->app)
    soup_message_headers_append(headers, "Content-Security-Policy",
                                self->app->context().content_security_policy.c_str());
  soup_message_headers_append(headers, "Content-Type", asset->content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response.ptr, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.ptr);
}

// A page's message: answered through its reply, which may come later from any thread.
gboolean GtkBackend::Impl::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                      gpointer data) {
  auto* w = static_cast<Window*>(data);
  Impl* self = w->impl;
  std::string text;
  if (jsc_value_is_string(value)) {
    char* raw = jsc_value_to_string(value);
    text = raw;
    g_free(raw);
  }
  // Only the window's own page speaks for the window: a frame inside it gets no answer under the
  // window's label.
  if (!text.starts_with(w->channel_key)) {
    webkit_script_message_reply_return_error_message(reply, "the page channel answers only the window's own page");
    return TRUE;
  }
  auto message = read_bridge_message(std::string_view(text).substr(w->channel_key.size()), kMaxMessageBytes);
  webkit_script_message_reply_ref(reply);
  // The reply value is made in the context the message came from (a context of our own would
  // take down a JavaScript VM with it).
  auto* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  auto answer = [self, reply, context](std::string reply_text) {
    auto deliver = [reply, context, reply_text = std::move(reply_text)] {
      // Replies go back as text: WebKit does not keep object key order across processes.
      auto* js = jsc_value_new_string(context, reply_text.c_str());
      webkit_script_message_reply_return_value(reply, js);
      g_object_unref(js);
      g_object_unref(context);
      webkit_script_message_reply_unref(reply);
    };
    // A command may answer from any thread; the reply is a platform call of the loop thread.
    if (self->app && self->app->on_main_thread()) deliver();
    else self->post(std::move(deliver));
  };
  if (!message) {
    answer(bridge_error_reply(message.error().id_json, message.error().text));
    return TRUE;
  }
  if (!self->app) {
    answer(bridge_error_reply(message->id_json, "the application is not ready"));
    return TRUE;
  }
  auto id = message->id_json;
  Invocation call{w->label, std::move(message->command), std::move(message->body),
                  Responder([answer, id](InvokeReply r) { answer(bridge_reply(id, r)); })};
  self->app->dispatch_invoke(std::move(call));
  return TRUE;
}

void GtkBackend::Impl::load_page(Window& w, const std::string& uri) {
  w.uri = uri;
  webkit_web_view_load_uri(w.view, uri.c_str());
}

void GtkBackend::Impl::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (event == WEBKIT_LOAD_STARTED) w->loading = true;
  if (event == WEBKIT_LOAD_COMMITTED) {
    if (const char* uri = webkit_web_view_get_uri(view); uri && *uri) w->uri = uri;
    if (w->impl->app) w->impl->app->forget_page_listens(w->label);
  }
  if (event != WEBKIT_LOAD_FINISHED) return;
  w->loading = false;
  w->reloads = 0;
  w->page_lost = false;
  w->reloading_for_another = false;
  if (w->impl->options.on_page_loaded) w->impl->options.on_page_loaded(w->label);
}

// WebKit ends a web process on its own for some reasons (one is the network process asking for
// it, seen at start under load) without "web-process-terminated", and then loads a page again
// only once its view is visible. Our windows show once their page is ready, so a page that lost
// its process before that would never show. What shows it: the view forgets its page's address
// (ours always have one). Looked at once WebKit is done with the process's end, when it may
// already load a visible page again. Every end counts, also one while the page loads again after
// an earlier one.
void GtkBackend::Impl::on_uri_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  const char* uri = webkit_web_view_get_uri(view);
  if ((uri && *uri) || w->process_check) return;
  // WebKit forgets the address before it reports an end, so a report of this end comes in between.
  w->process_check = g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer data) -> gboolean {
        auto* check = static_cast<std::pair<Window*, unsigned>*>(data);
        auto* w = check->first;
        w->process_check = 0;
        if (w->process_ends != check->second) return G_SOURCE_REMOVE;  // "web-process-terminated" came too
        // A view that loads already is a visible page WebKit loads again itself.
        page_lost_process(*w, "ended unannounced", webkit_web_view_is_loading(w->view));
        return G_SOURCE_REMOVE;
      },
      new std::pair<Window*, unsigned>(w, w->process_ends),
      [](gpointer data) { delete static_cast<std::pair<Window*, unsigned>*>(data); });
}

void GtkBackend::Impl::send_to_page(Window* w, const std::string& message_text) {
  auto script = "window.__RUVA_FW__ && typeof window.__RUVA_FW__.receive === 'function' && "
                "window.__RUVA_FW__.receive(" + util::to_json_text(util::Json(message_text)) + ");";
  webkit_web_view_evaluate_javascript(w->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void GtkBackend::deliver_event_impl(const std::string& label, const std::string& event, const std::string& payload_json) {
  auto* w = impl_->find(label);
  if (!w) return;
  impl_->send_to_page(w, "{\"event\":" + util::to_json_text(util::Json(event)) + ",\"payload\":" + payload_json + "}");
}

}  // namespace ruva::fw::gtk
