/*
 * Serves a page's fetch in steps. "fetch" checks the arguments and stores a request, "fetch_send"
 * starts it and answers with the response head, and "fetch_read_body" hands out body bytes call by
 * call until it answers null. A shared PageFetch carries the state between these calls and sits in
 * the application's resource table under a request id and, once sent, a response id. Errors, the
 * end of the body and cancels all end in closing those ids, and the close hook then stops the
 * transfer.
 */
#include "fw/http/http.hpp"

#include <cmath>
#include <mutex>

#include "fw/core/app.hpp"
#include "fw/core/plugin_call.hpp"
#include "util/base64.hpp"

namespace ruva::fw {

namespace {

using util::Json;

constexpr const char* kUnknownId = "the fetch request id is unknown or closed";

// A page's request: prepared by "fetch", sent by "fetch_send". The request id and the response
// id both name it, and closing either frees both.
struct PageFetch {
  // Held only for short field access, never while a transfer's handlers or the table's close run,
  // because those can come back to this fetch and lock it again.
  std::mutex mutex;
  // Empty once the request was sent or cancelled; `send` tells the two apart by `cancelled`.
  std::optional<HttpRequest> prepared;
  // Null until "fetch_send" ran, which is how `read_body` notices a request that was not sent.
  std::shared_ptr<HttpTransfer> transfer;
  bool cancelled = false;
  ResourceId request_id = 0;
  // 0 until the request is sent; the close hook skips it then.
  ResourceId response_id = 0;

  // The transfer is copied out and cancelled after the lock is released: its cancel runs waiting
  // handlers on this thread, and those call `forget`, which can lead back here.
  void cancel() {
    std::shared_ptr<HttpTransfer> running;
    {
      std::lock_guard g(mutex);
      cancelled = true;
      prepared.reset();
      running = transfer;
    }
    if (running) running->cancel();
  }
};

// Closes both ids of `fetch` when they are still open.
void forget(const std::weak_ptr<ResourceTable>& table, const PageFetch& fetch) {
  // A handler can run after the application dropped its table; then there is nothing left to
  // close.
  if (auto t = table.lock()) t->close(fetch.request_id);  // its close hook takes the response id along
}

// Run by the table when either id closes. It closes both ids, one of which is the id already
// closing, so it relies on a repeated close being harmless. The weak pointer keeps the hook from
// prolonging the fetch's life.
std::function<void()> close_hook(ResourceTable* table, const std::shared_ptr<PageFetch>& fetch) {
  return [table, weak = std::weak_ptr<PageFetch>(fetch)] {
    auto f = weak.lock();
    if (!f) return;
    f->cancel();
    ResourceId request_id, response_id;
    {
      // Copied under the lock, closed outside it: closing the other id may run this hook again,
      // which takes the same mutex.
      std::lock_guard g(f->mutex);
      request_id = f->request_id;
      response_id = f->response_id;
    }
    table->close(request_id);
    if (response_id) table->close(response_id);
  };
}

// A missing key and null both give an empty optional; -1, 2.5 and "3" are refused.
util::Result<std::optional<unsigned>> optional_count(const PluginCall& c, const char* key) {
  auto it = c.args.find(key);
  if (it == c.args.end() || it->is_null()) return std::optional<unsigned>{};
  if (!it->is_number() || it->get<double>() < 0 || std::floor(it->get<double>()) != it->get<double>())
    return util::fail(c.invalid(key, "expected a non-negative whole number or null"));
  // Clamped before the cast, since converting a double beyond the range of unsigned is undefined:
  // 5000000000 becomes 4294967295.
  return std::optional<unsigned>(static_cast<unsigned>(std::min(it->get<double>(), 4294967295.0)));
}

// Builds the request from the page's arguments; the first bad one ends the reading with its text.
// Headers and body may be missing or null, method and url may not.
util::Result<HttpRequest> read_request(const PluginCall& c) {
  HttpRequest r;
  auto method = c.args.find("method");
  if (method == c.args.end() || !method->is_string()) return util::fail(c.invalid("method", "expected a text"));
  r.method = method->get<std::string>();
  auto url = c.args.find("url");
  if (url == c.args.end() || !url->is_string()) return util::fail(c.invalid("url", "expected a text"));
  r.url = url->get<std::string>();
  if (auto headers = c.args.find("headers"); headers != c.args.end() && !headers->is_null()) {
    if (!headers->is_array()) return util::fail(c.invalid("headers", "expected a list of [name, value]"));
    for (const auto& h : *headers) {
      if (!h.is_array() || h.size() != 2 || !h[0].is_string() || !h[1].is_string())
        return util::fail(c.invalid("headers", "expected a list of [name, value]"));
      r.headers.emplace_back(h[0].get<std::string>(), h[1].get<std::string>());
    }
  }
  if (auto body = c.args.find("body"); body != c.args.end() && !body->is_null()) {
    if (!body->is_string()) return util::fail(c.invalid("body", "expected Base64 text or null"));
    auto bytes = util::base64_decode(body->get<std::string>());
    if (!bytes) return util::fail(c.invalid("body", "expected Base64 text or null"));
    r.body = std::move(*bytes);
  }
  auto redirects = RUVA_TRY(optional_count(c, "maxRedirections"));
  // Only an absent or null count takes the default. An explicit 0 stays 0, and the client then
  // hands a redirect answer to the page instead of following it.
  r.max_redirections = redirects.value_or(HttpClient::kDefaultMaxRedirections);
  if (auto timeout = RUVA_TRY(optional_count(c, "connectTimeout")))
    r.connect_timeout = std::chrono::milliseconds(*timeout);
  // The client repeats this check when it starts a transfer; doing it here refuses a bad request
  // before an id is given out.
  RUVA_TRY(check_request_shape(r));
  return r;
}

// Headers go out as a list of pairs, not an object, so a name that occurs twice keeps both values
// and their order.
Json head_json(const HttpHead& head, ResourceId response_id) {
  Json headers = Json::array();
  for (const auto& [name, value] : head.headers) headers.push_back(Json::array({name, value}));
  return Json{{"status", head.status},
              {"statusText", head.status_text},
              {"url", head.url},
              {"headers", std::move(headers)},
              {"responseId", response_id}};
}

using Body = std::function<void(App&, PluginCall&)>;

// Registers one command; a call whose arguments cannot be read is rejected before `body` sees it.
void define(App& app, const char* name, Body body) {
  app.define_framework_command(std::string("plugin:http|") + name, [body](App& a, Invocation& invocation) {
    auto call = PluginCall::read(invocation);
    if (!call) return invocation.responder.reject(call.error());
    body(a, *call);
  });
}

// Finds the same fetch by request id or response id; null for an unreadable id as well as an
// unknown one.
std::shared_ptr<PageFetch> fetch_of(App& app, const PluginCall& c) {
  auto rid = c.rid();
  return rid ? app.resources()->get<PageFetch>(*rid) : nullptr;
}

// Nothing is sent yet: the page gets the id first, so it can cancel before or during the sending.
void prepare(App& app, PluginCall& c, const std::shared_ptr<HttpClient>&) {
  auto request = read_request(c);
  if (!request) return c.fail(request.error());
  // The framework checked the first URL; redirects are checked against the same scope.
  request->check_url = [scope = app.context().fetch_scope](const std::string& url) -> util::Result<void> {
    if (scope.allows(url)) return {};
    return util::fail(fetch_scope_refusal(url));
  };
  auto fetch = std::make_shared<PageFetch>();
  fetch->prepared = std::move(*request);
  auto table = app.resources();
  auto rid = table->add(fetch, close_hook(table.get(), fetch));
  {
    // The id exists only after the table took the fetch, so it is filled in afterwards, before the
    // page learns it.
    std::lock_guard g(fetch->mutex);
    fetch->request_id = rid;
  }
  c.ok(rid);
}

void send(App& app, PluginCall& c, const std::shared_ptr<HttpClient>& client) {
  auto fetch = fetch_of(app, c);
  if (!fetch) return c.fail(kUnknownId);
  auto table = app.resources();
  std::shared_ptr<HttpTransfer> transfer;
  ResourceId response_id;
  {
    // Held from the check to the storing of the transfer and its id, so a cancel on another thread
    // is either seen here or finds a transfer to stop.
    std::lock_guard g(fetch->mutex);
    if (fetch->cancelled) return c.fail("Request cancelled");
    if (!fetch->prepared) return c.fail("the request was already sent");
    transfer = client->start(std::move(*fetch->prepared));
    // A moved-from optional still counts as filled; the reset is what makes a second send fail.
    fetch->prepared.reset();
    fetch->transfer = transfer;
    response_id = fetch->response_id = table->add(fetch, close_hook(table.get(), fetch));
  }
  std::weak_ptr<ResourceTable> weak_table = table;
  // Called with the lock released, since a transfer that already failed runs the handler at once,
  // and `forget` leads to code that locks the fetch.
  transfer->on_head([responder = c.responder, weak_table, fetch, response_id](util::Result<HttpHead> head) {
    if (!head) {
      forget(weak_table, *fetch);
      return responder.reject(head.error());
    }
    responder.resolve_json(util::to_json_text(head_json(*head, response_id)));
  });
}

// Answers one read with whatever bytes are ready, or waits for the next ones.
void read_body(App& app, PluginCall& c, const std::shared_ptr<HttpClient>&) {
  auto fetch = fetch_of(app, c);
  if (!fetch) return c.fail(kUnknownId);
  std::shared_ptr<HttpTransfer> transfer;
  {
    std::lock_guard g(fetch->mutex);
    transfer = fetch->transfer;
  }
  if (!transfer) return c.fail("the request was not sent");
  std::weak_ptr<ResourceTable> weak_table = app.resources();
  transfer->read([responder = c.responder, weak_table, fetch](util::Result<HttpChunk> chunk) {
    if (!chunk) {
      forget(weak_table, *fetch);
      return responder.reject(chunk.error());
    }
    // An empty optional marks the end of the body. Both ids close with it, so a later read is told
    // the id is unknown.
    if (!*chunk) {
      forget(weak_table, *fetch);
      return responder.resolve_json("null");
    }
    responder.resolve_raw(RawPayload{std::move(**chunk), {}});
  });
}

// Both cancels answer at once, and again for an id that already ended.
void cancel(App& app, PluginCall& c, const std::shared_ptr<HttpClient>&) {
  // Closing the id runs the close hook, which does the actual cancelling.
  if (auto rid = c.rid()) app.resources()->close(*rid);
  c.ok(nullptr);
}

}  // namespace

// Called before the component is installed, this registers a client with default options, and the
// component then fails as already registered.
std::shared_ptr<HttpClient> http_client(App& app) {
  if (auto client = app.state<HttpClient>()) return client;
  app.manage(std::make_shared<HttpClient>());
  return app.state<HttpClient>();  // the first registration stays, also in a race
}

Component http_component(HttpClientOptions options) {
  return Component{"http", [options = std::move(options)](App& app) -> util::Result<void> {
                     if (!app.manage(std::make_shared<HttpClient>(options)))
                       return util::fail("the HTTP client is already registered");
                     auto client = app.state<HttpClient>();
                     // Binds the shared client to a plain function, giving it the two-argument
                     // form `define` expects.
                     auto with_client = [client](void (*body)(App&, PluginCall&, const std::shared_ptr<HttpClient>&)) {
                       return [client, body](App& a, PluginCall& c) { body(a, c, client); };
                     };
                     define(app, "fetch", with_client(prepare));
                     define(app, "fetch_send", with_client(send));
                     define(app, "fetch_read_body", with_client(read_body));
                     // One function serves both names, because closing either id ends the whole
                     // fetch.
                     define(app, "fetch_cancel", with_client(cancel));
                     define(app, "fetch_cancel_body", with_client(cancel));
                     return {};
                   }};
}

}  // namespace ruva::fw
