/*
 * Runs HTTP transfers through libcurl on one client thread and hands their heads and bodies to
 * readers on any thread. start() queues the request; the client's thread opens a curl handle for
 * each hop, and curl's callbacks fill the transfer's state, from which on_head() and read() answer
 * at once or leave a handler waiting. A redirect ends its hop and starts another on the same
 * state. curl handles belong to the client's thread, so other threads post operations and wake it,
 * while the state's mutex guards what both sides see. Handlers are called with that mutex
 * released, so they may call back into the transfer.
 */
#include "fw/http_client.hpp"

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "util/clock.hpp"
#include "util/thread.hpp"

namespace ruva::fw {

namespace {

using Instant = util::Clock::Instant;

constexpr const char* kCancelled = "Request cancelled";
constexpr const char* kTimedOut = "operation timed out";

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Header names compare without regard to case; the size check spares the two lowered copies in
// most comparisons.
bool same_name(std::string_view a, std::string_view b) { return a.size() == b.size() && lower(a) == lower(b); }

bool has_header(const HttpHeaders& headers, std::string_view name) {
  return std::ranges::any_of(headers, [&](const auto& h) { return same_name(h.first, name); });
}

bool is_token(std::string_view s) {
  if (s.empty()) return false;
  return std::ranges::all_of(s, [](unsigned char c) {
    return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
  });
}

// Headers that decide where a request ends or how the connection carries it: the client sets
// them from the request itself. One supplied from outside could make a body read as a second
// request on the same connection.
bool is_framing_header(std::string_view name) {
  for (const char* h : {"content-length", "transfer-encoding", "connection", "upgrade", "host", "te", "trailer", "expect"})
    if (same_name(name, h)) return true;
  return false;
}

// A line break would start a header of its own, and a NUL would cut the value short where it is
// passed to curl as a C string.
bool is_field_value(std::string_view s) {
  return std::ranges::none_of(s, [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// Owns curl's URL handle. get() copies the text out and frees curl's copy, and gives nothing for a
// part the URL does not have.
struct UrlHandle {
  CURLU* url = curl_url();
  ~UrlHandle() { curl_url_cleanup(url); }
  std::optional<std::string> get(CURLUPart part, unsigned flags = 0) const {
    char* text = nullptr;
    if (curl_url_get(url, part, &text, flags) != CURLUE_OK) return std::nullopt;
    std::string out(text);
    curl_free(text);
    return out;
  }
};

// `location` read against `base`, as a browser resolves a redirect target.
std::optional<std::string> resolve_location(const std::string& base, const std::string& location) {
  UrlHandle u;
  if (curl_url_set(u.url, CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return std::nullopt;
  if (curl_url_set(u.url, CURLUPART_URL, location.c_str(), 0) != CURLUE_OK) return std::nullopt;
  return u.get(CURLUPART_URL);
}

// Headers a request body brings along; they go when a redirect turns the request into a GET.
bool is_body_header(std::string_view name) {
  for (const char* h : {"content-type", "content-encoding", "content-language", "content-location"})
    if (same_name(name, h)) return true;
  return false;
}

// What a hop to another origin may still carry: none of these can hold a key.
bool is_safelisted_header(std::string_view name) {
  for (const char* h : {"accept", "accept-language", "content-language", "content-type", "user-agent"})
    if (same_name(name, h)) return true;
  return false;
}

// Whether `text` repeats the URL's query (or one of its values) or a header value.
bool reveals_request_secrets(std::string_view text, const HttpRequest& request) {
  auto long_enough_in = [&](std::string_view part) {
    // Parts under four characters are passed over, since something like "1" or "en" would turn up
    // in nearly any error text by chance.
    return part.size() >= 4 && text.find(part) != std::string_view::npos;
  };
  std::string_view url = request.url;
  if (auto q = url.find('?'); q != std::string_view::npos) {
    auto query = url.substr(q + 1);
    query = query.substr(0, query.find('#'));
    if (long_enough_in(query)) return true;
    // Takes the query apart at "&" and looks for each value without its name: "key=abcd1234&x=1"
    // tests "abcd1234" and passes over "1". The min() covers the last piece, which has no "&"
    // after it.
    while (!query.empty()) {
      auto piece = query.substr(0, query.find('&'));
      query.remove_prefix(std::min(query.size(), piece.size() + 1));
      if (auto eq = piece.find('='); eq != std::string_view::npos) piece.remove_prefix(eq + 1);
      if (long_enough_in(piece)) return true;
    }
  }
  return std::ranges::any_of(request.headers, [&](const auto& h) { return long_enough_in(h.second); });
}

std::string failure_text(CURLcode code, const char* errbuf, const HttpRequest& request) {
  if (code == CURLE_OPERATION_TIMEDOUT) return kTimedOut;
  std::string detail(trim(errbuf && *errbuf ? std::string_view(errbuf) : std::string_view(curl_easy_strerror(code))));
  // curl's detailed message may quote the URL. When it repeats something from the query or a
  // header, the general text for the code takes its place, so keys do not end up in errors and
  // logs.
  if (reveals_request_secrets(detail, request)) detail = curl_easy_strerror(code);
  return "error sending request: " + detail;
}

// Wakes the client's thread when a deadline of util::clock() passes (a virtual clock in tests).
class Alarm {
 public:
  explicit Alarm(std::function<void()> ring) : ring_(std::move(ring)) {
    thread_ = util::spawn_thread("http-deadlines", [this] { run(); });
  }
  ~Alarm() {
    {
      std::lock_guard g(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  // Times are not taken back when a transfer ends early. The alarm then rings for nothing, and
  // expire_deadlines() finds nothing to do.
  void at(Instant when) {
    {
      std::lock_guard g(mutex_);
      times_.insert(when);
      ++generation_;
    }
    changed_.notify_all();
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      // The generation shows whether at() was called during the wait. The new time may be earlier
      // than the one waited for, so the loop starts over and takes the first of the set again.
      auto seen = generation_;
      auto replan = [&] { return stopping_ || generation_ != seen; };
      if (times_.empty()) {
        changed_.wait(lock, replan);
        continue;
      }
      if (util::clock().wait_until(lock, changed_, *times_.begin(), replan)) continue;
      // Removes every time that has passed, so they share one ring: with 10, 10 and 15 set and the
      // clock at 12, both tens go and the next wait is for 15.
      times_.erase(times_.begin(), times_.upper_bound(util::clock().now()));
      // Rings without the mutex, so at() is not held up and the ring may itself set a new time.
      lock.unlock();
      ring_();
      lock.lock();
    }
  }

  std::function<void()> ring_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::multiset<Instant> times_;
  std::uint64_t generation_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace

std::optional<std::string> HttpHead::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (same_name(n, name)) return v;
  return std::nullopt;
}

util::Result<void> check_request_shape(const HttpRequest& request) {
  if (!is_token(request.method)) return util::fail("error sending request: invalid method");
  for (const auto& [name, value] : request.headers) {
    // The name is checked before the messages below quote it, so they can only hold token
    // characters. The value is never quoted, since it may be a key.
    if (!is_token(name)) return util::fail("error sending request: invalid header name");
    if (is_framing_header(name)) return util::fail("error sending request: header " + name + " is set by the HTTP client");
    if (!is_field_value(value)) return util::fail("error sending request: invalid value of header " + name);
  }
  return {};
}

// The phrases are literals, so the returned view stays valid for good. A status missing from the
// table, such as 306, gives nothing.
std::optional<std::string_view> http_reason_phrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return std::nullopt;
  }
}

std::optional<std::string> url_origin(const std::string& url) {
  UrlHandle u;
  if (curl_url_set(u.url, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto scheme = u.get(CURLUPART_SCHEME);
  auto host = u.get(CURLUPART_HOST);
  auto port = u.get(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  return lower(*scheme) + "://" + lower(*host) + ":" + *port;
}

// ---- one transfer ----

struct HttpTransfer::State {
  // Weak, because the client's queue and `active` hold states: a strong pointer back would keep
  // both alive forever. Once the client is gone, read() and cancel() just skip posting to it.
  std::weak_ptr<HttpClient::Impl> client;

  std::mutex mutex;  // guards what the readers see
  bool head_ready = false;
  HttpHead head;
  std::optional<std::string> failure;
  bool body_done = false;
  bool cancelled = false;
  bool paused = false;
  // Filled by on_body() and emptied whole by read(). `buffered` is the sum of their sizes and has
  // to change together with them.
  std::deque<std::vector<std::uint8_t>> chunks;
  std::size_t buffered = 0;
  bool head_asked = false;
  std::function<void(util::Result<HttpHead>)> head_waiter;
  // Set only while `chunks` is empty, since read() answers at once when there are bytes. At most
  // one read waits at a time.
  std::function<void(util::Result<HttpChunk>)> read_waiter;
  std::function<void(std::size_t)> pause_observer;

  // The client's thread only.
  HttpRequest request;  // this hop's
  unsigned redirects = 0;
  CURL* easy = nullptr;
  // curl does not copy this list, so it must outlive the easy handle; end_hop() frees it after the
  // handle.
  curl_slist* header_list = nullptr;
  char errbuf[CURL_ERROR_SIZE] = {};
  int status = 0;
  std::string status_text;
  HttpHeaders headers;
  // Set at the blank line that ends a final response's head. Header lines after that are trailers,
  // and a hop that ends without it never got a response.
  bool hop_head_done = false;
  // This and `hop_failure` are set in end_of_head(), which then makes curl abort. hop_ended()
  // looks at them before curl's own code, so the error from that abort is never reported.
  std::optional<std::string> redirect_to;
  std::optional<std::string> hop_failure;
  // Set just before the request goes out, on a new or a reused connection; from then on the
  // connect deadline no longer counts for this hop.
  bool connected = false;
  std::optional<Instant> connect_deadline;
  std::optional<Instant> total_deadline;
};

struct HttpClient::Impl {
  using StatePtr = std::shared_ptr<HttpTransfer::State>;

  HttpClientOptions options;
  std::string extra_ca;  // options.extra_ca_file as text, alive for curl's callback
  CURLM* multi = nullptr;
  std::mutex mutex;
  std::vector<std::function<void()>> ops;
  bool stopping = false;
  std::map<CURL*, StatePtr> active;  // the client's thread only
  std::unique_ptr<Alarm> alarm;
  std::thread thread;

  ~Impl() {
    // The thread has been joined by now and run() took every easy handle off, which curl wants
    // before the multi handle is cleaned up.
    if (multi) curl_multi_cleanup(multi);
  }

  void post(std::function<void()> op) {
    {
      std::lock_guard g(mutex);
      ops.push_back(std::move(op));
    }
    // curl remembers a wake-up that comes between two polls, so an operation posted then does not
    // wait for the next timeout.
    curl_multi_wakeup(multi);
  }

  void run();
  void begin(const StatePtr& s);
  void start_hop(const StatePtr& s);
  void end_hop(HttpTransfer::State& s);
  void hop_ended(CURL* easy, CURLcode code);
  void follow_redirect(const StatePtr& s);
  void expire_deadlines();

  static void fail(const StatePtr& s, const std::string& text);
  static void complete(const StatePtr& s);
  static bool end_of_head(HttpTransfer::State& s);

  static size_t on_header(char* data, size_t size, size_t count, void* user);
  static size_t on_body(char* data, size_t size, size_t count, void* user);
  static int on_connected(void* user, char*, char*, int, int);
  static CURLcode on_ssl_context(CURL*, void* ssl_ctx, void* user);
};

void HttpClient::Impl::run() {
  for (;;) {
    std::vector<std::function<void()>> todo;
    bool stop;
    {
      std::lock_guard g(mutex);
      // Takes the whole queue in one go and runs it unlocked, in the order posted, so operations
      // can post more. cancel()'s operation thus runs after the begin() of the same transfer.
      todo.swap(ops);
      stop = stopping;
    }
    for (auto& op : todo) op();
    if (stop) break;
    expire_deadlines();
    int running = 0;
    curl_multi_perform(multi, &running);
    int left = 0;
    // Both values are copied into the call before it runs. That matters, since end_hop() removes
    // the handle, and `msg` is no longer valid after that.
    while (CURLMsg* msg = curl_multi_info_read(multi, &left))
      if (msg->msg == CURLMSG_DONE) hop_ended(msg->easy_handle, msg->data.result);
    long wait_ms = -1;
    curl_multi_timeout(multi, &wait_ms);
    // Everything that needs the thread wakes it; the cap only bounds a missed wake-up.
    if (wait_ms < 0 || wait_ms > 1000) wait_ms = 1000;
    curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait_ms), nullptr);
  }
  // A copy, because end_hop() erases from `active`. Transfers whose begin() ran in the last round
  // are in it too, so their waiting readers also get an answer.
  auto remaining = active;
  for (auto& [easy, s] : remaining) {
    end_hop(*s);
    fail(s, "error sending request: the HTTP client stopped");
  }
}

void HttpClient::Impl::begin(const StatePtr& s) {
  if (s->request.total_timeout) {
    // Set once and kept through redirects, so it covers all hops together; start_hop() sets the
    // connect deadline anew for each.
    s->total_deadline = util::clock().now() + *s->request.total_timeout;
    alarm->at(*s->total_deadline);
  }
  start_hop(s);
}

void HttpClient::Impl::start_hop(const StatePtr& s) {
  {
    std::lock_guard g(s->mutex);
    // Catches a cancel() made before the first hop or between two. One that comes later is dealt
    // with by the end_hop() it posts, which runs after this.
    if (s->cancelled) return;
  }
  auto& r = s->request;
  if (r.check_url) {
    // Asked again for each hop, so a redirect cannot lead to an address that the caller would have
    // refused as a first URL.
    if (auto allowed = r.check_url(r.url); !allowed) return fail(s, allowed.error());
  }
  CURL* easy = curl_easy_init();
  if (!easy) return fail(s, "error sending request: out of memory");
  // The state outlives its hops, so what the last response left behind is cleared here; a stale
  // `redirect_to` would send the transfer round again.
  s->status = 0;
  s->status_text.clear();
  s->headers.clear();
  s->hop_head_done = false;
  s->redirect_to.reset();
  s->hop_failure.reset();
  s->connected = false;
  s->errbuf[0] = '\0';

  curl_easy_setopt(easy, CURLOPT_URL, r.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // Redirects are followed by follow_redirect() instead, which checks each URL and drops headers
  // on the way.
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!extra_ca.empty()) {
    // The added certificates go in through curl's hook when it sets up TLS; verification of peer
    // and host stays on.
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &Impl::on_ssl_context);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, &extra_ca);
  }
  curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");  // every encoding curl decodes
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, s->errbuf);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Impl::on_header);
  // curl's callbacks get a plain pointer. It stays valid because `active` holds the state until
  // end_hop() has taken the handle down.
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, s.get());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Impl::on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, s.get());
  curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &Impl::on_connected);
  curl_easy_setopt(easy, CURLOPT_PREREQDATA, s.get());

  curl_slist* list = nullptr;
  for (const auto& [name, value] : r.headers)
    list = curl_slist_append(list, (value.empty() ? name + ";" : name + ": " + value).c_str());
  // No waiting for "100 Continue", and no form type that the caller did not ask for.
  list = curl_slist_append(list, "Expect:");
  if (r.body && !has_header(r.headers, "content-type")) list = curl_slist_append(list, "Content-Type:");
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);
  s->header_list = list;

  // With a null pointer curl would turn to its read callback for the body, so an empty body needs
  // an address as well.
  static const char kNoBody[] = "";
  if (r.method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (r.body || r.method == "POST") {
    const auto* bytes = r.body && !r.body->empty() ? reinterpret_cast<const char*>(r.body->data()) : kNoBody;
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body ? r.body->size() : 0));
    // curl keeps the pointer and does not copy, so the body must stay as it is until the hop ends;
    // follow_redirect() drops it only after end_hop().
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, bytes);
    // A body makes curl send a POST; this changes only the method's name, as for a PUT or PATCH
    // with a body.
    if (r.method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, r.method.c_str());
  } else if (r.method == "GET") {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, r.method.c_str());
  }

  if (r.connect_timeout) {
    s->connect_deadline = util::clock().now() + *r.connect_timeout;
    alarm->at(*s->connect_deadline);
  } else {
    s->connect_deadline.reset();
  }
  s->easy = easy;
  active[easy] = s;
  curl_multi_add_handle(multi, easy);
}

void HttpClient::Impl::end_hop(HttpTransfer::State& s) {
  // Makes a second call harmless: cancel() posts one even when the hop has already ended by
  // itself.
  if (!s.easy) return;
  curl_multi_remove_handle(multi, s.easy);
  active.erase(s.easy);
  curl_easy_cleanup(s.easy);
  curl_slist_free_all(s.header_list);
  s.easy = nullptr;
  s.header_list = nullptr;
}

void HttpClient::Impl::hop_ended(CURL* easy, CURLcode code) {
  auto it = active.find(easy);
  if (it == active.end()) return;
  // A copy, since end_hop() erases the map's entry, which may hold the last reference.
  auto s = it->second;
  end_hop(*s);
  // The order matters: a redirect and the hop's own failure come before curl's code, which is just
  // the result of aborting. A clean end without a complete head is a failure too.
  if (s->redirect_to) return follow_redirect(s);
  if (s->hop_failure) return fail(s, *s->hop_failure);
  if (code != CURLE_OK) return fail(s, failure_text(code, s->errbuf, s->request));
  if (!s->hop_head_done) return fail(s, "error sending request: the connection closed before a response");
  complete(s);
}

void HttpClient::Impl::follow_redirect(const StatePtr& s) {
  auto& r = s->request;
  std::string target = *s->redirect_to;
  ++s->redirects;
  // As browsers do: a POST answered 301 or 302, and anything but GET or HEAD answered 303,
  // continues as a GET without its body; 307 and 308 keep both.
  if (((s->status == 301 || s->status == 302) && r.method == "POST") ||
      (s->status == 303 && r.method != "GET" && r.method != "HEAD")) {
    r.method = "GET";
    r.body.reset();
    std::erase_if(r.headers, [](const auto& h) { return is_body_header(h.first); });
  }
  // Keys in headers stay with the origin they were meant for.
  auto from = url_origin(r.url);
  auto to = url_origin(target);
  // An unreadable origin counts as a different one. Dropped headers are gone for good: a later hop
  // back to the first origin does not get them again.
  if (!from || !to || *from != *to)
    std::erase_if(r.headers, [](const auto& h) { return !is_safelisted_header(h.first); });
  r.url = std::move(target);
  start_hop(s);
}

void HttpClient::Impl::expire_deadlines() {
  if (active.empty()) return;
  auto now = util::clock().now();
  // Collected first and ended afterwards, because end_hop() erases from the map this loop walks.
  // The total deadline is tested first, so it gives the text when both have passed.
  std::vector<std::pair<StatePtr, std::string>> expired;
  for (auto& [easy, s] : active) {
    if (s->total_deadline && now >= *s->total_deadline)
      expired.emplace_back(s, kTimedOut);
    else if (!s->connected && s->connect_deadline && now >= *s->connect_deadline)
      expired.emplace_back(s, "error sending request: connection timed out");
  }
  for (auto& [s, text] : expired) {
    end_hop(*s);
    fail(s, text);
  }
}

void HttpClient::Impl::fail(const StatePtr& s, const std::string& text) {
  std::function<void(util::Result<HttpHead>)> head_waiter;
  std::function<void(util::Result<HttpChunk>)> read_waiter;
  {
    std::lock_guard g(s->mutex);
    // The first outcome stands: after a cancel, a failure or a complete body, a later error
    // changes nothing.
    if (s->cancelled || s->failure || s->body_done) return;
    s->failure = text;
    if (!s->head_ready)
      head_waiter = std::exchange(s->head_waiter, nullptr);
    else if (s->chunks.empty())
      read_waiter = std::exchange(s->read_waiter, nullptr);
  }
  if (head_waiter) head_waiter(util::fail(text));
  if (read_waiter) read_waiter(util::fail(text));
}

void HttpClient::Impl::complete(const StatePtr& s) {
  std::function<void(util::Result<HttpChunk>)> read_waiter;
  {
    std::lock_guard g(s->mutex);
    if (s->cancelled || s->failure) return;
    s->body_done = true;
    if (s->chunks.empty()) read_waiter = std::exchange(s->read_waiter, nullptr);
  }
  // An empty HttpChunk is how a reader learns that the body is over.
  if (read_waiter) read_waiter(HttpChunk{});
}

bool HttpClient::Impl::end_of_head(HttpTransfer::State& s) {
  s.hop_head_done = true;
  auto& r = s.request;
  bool redirect = s.status == 301 || s.status == 302 || s.status == 303 || s.status == 307 || s.status == 308;
  std::optional<std::string> location;
  // The loop does not stop at a match, so the last Location counts if there are several.
  for (const auto& [n, v] : s.headers)
    if (same_name(n, "location")) location = v;
  // With max_redirections at 0 a redirect is handed to the caller like any other response. With 2,
  // two are followed and a third fails the transfer.
  if (redirect && location && r.max_redirections > 0) {
    if (s.redirects >= r.max_redirections) {
      s.hop_failure = fmt::format("error following redirect: more than {} redirects", r.max_redirections);
    } else if (auto target = resolve_location(r.url, *location)) {
      s.redirect_to = std::move(*target);
    } else {
      s.hop_failure = "error following redirect: the location is no valid URL";
    }
    return false;  // ends this hop; its body is not wanted
  }
  std::function<void(util::Result<HttpHead>)> waiter;
  HttpHead head{s.status, s.status_text, r.url, s.headers};
  {
    std::lock_guard g(s.mutex);
    if (s.cancelled) return false;
    s.head_ready = true;
    s.head = head;
    waiter = std::exchange(s.head_waiter, nullptr);
  }
  // Runs on the client's thread, so a slow handler holds up every transfer of this client.
  if (waiter) waiter(std::move(head));
  return true;
}

size_t HttpClient::Impl::on_header(char* data, size_t size, size_t count, void* user) {
  auto& s = *static_cast<HttpTransfer::State*>(user);
  size_t length = size * count;
  if (s.hop_head_done) return length;  // trailers
  std::string_view line(data, length);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new status line: informational answers before it are forgotten.
    s.headers.clear();
    s.status = 0;
    s.status_text.clear();
    // "HTTP/1.1 404 Not Found" leaves "404 Not Found", then code "404" and text "Not Found".
    // Without a reason, as in HTTP/2, the text stays empty. The min() keeps substr() within a line
    // that has no space.
    auto rest = line.substr(std::min(line.size(), line.find(' ')));
    rest = trim(rest);
    auto code = rest.substr(0, rest.find(' '));
    // A code that is not a number leaves the status at 0. The blank line then does not count as
    // the end of a head, and the hop ends as one without a response.
    std::from_chars(code.data(), code.data() + code.size(), s.status);
    if (code.size() < rest.size()) s.status_text = std::string(trim(rest.substr(code.size())));
    return length;
  }
  if (line.empty()) {
    if (s.status < 200 && s.status != 101) return length;  // "100 Continue" and the like
    // Returning fewer bytes than given makes curl abort the transfer; this is how a redirect stops
    // before its body is read.
    return end_of_head(s) ? length : 0;
  }
  if ((line.front() == ' ' || line.front() == '\t') && !s.headers.empty()) {
    // A line that starts with a blank continues the value before it: "a: 1" followed by " 2" gives
    // "1 2".
    s.headers.back().second += " " + std::string(trim(line));
    return length;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return length;
  s.headers.emplace_back(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
  return length;
}

size_t HttpClient::Impl::on_body(char* data, size_t size, size_t count, void* user) {
  auto& s = *static_cast<HttpTransfer::State*>(user);
  size_t length = size * count;
  // Takes the bytes and forgets them when the hop is only being wound up.
  if (!s.hop_head_done || s.redirect_to || s.hop_failure) return length;
  std::function<void(util::Result<HttpChunk>)> reader;
  std::function<void(std::size_t)> observer;
  std::size_t buffered = 0;
  {
    std::lock_guard g(s.mutex);
    if (s.cancelled) return 0;
    // A waiting reader gets the bytes directly, without a stop in the buffer.
    if (s.read_waiter && s.chunks.empty()) {
      reader = std::exchange(s.read_waiter, nullptr);
    } else if (s.buffered >= HttpClient::kBufferLimit) {
      // curl keeps this data and hands it over again once the reader caught up.
      s.paused = true;
      // Taken out of the state, so an observer hears of one pause and has to be set again for the
      // next.
      observer = std::exchange(s.pause_observer, nullptr);
      buffered = s.buffered;
    } else {
      s.chunks.emplace_back(data, data + length);
      s.buffered += length;
      return length;
    }
  }
  if (reader) {
    reader(HttpChunk(std::vector<std::uint8_t>(data, data + length)));
    return length;
  }
  if (observer) observer(buffered);
  return CURL_WRITEFUNC_PAUSE;
}

int HttpClient::Impl::on_connected(void* user, char*, char*, int, int) {
  static_cast<HttpTransfer::State*>(user)->connected = true;
  return CURL_PREREQFUNC_OK;
}

CURLcode HttpClient::Impl::on_ssl_context(CURL*, void* ssl_ctx, void* user) {
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  // Adds the file's certificates to those the store already has. Any result but 1 fails the
  // connection, so a bad file does not go unnoticed.
  if (!store || X509_STORE_load_file(store, static_cast<const std::string*>(user)->c_str()) != 1)
    return CURLE_SSL_CACERT_BADFILE;
  return CURLE_OK;
}

// ---- the transfer's face ----

void HttpTransfer::on_head(std::function<void(util::Result<HttpHead>)> handler) {
  std::optional<util::Result<HttpHead>> now;
  {
    std::lock_guard g(state_->mutex);
    // The head is given out once. A second call gets an error instead of replacing the handler
    // that waits.
    if (state_->head_asked) {
      now = util::fail("the response head was already asked for");
    } else {
      state_->head_asked = true;
      if (state_->cancelled)
        now = util::fail(kCancelled);
      else if (state_->head_ready)
        now = state_->head;
      else if (state_->failure)
        now = util::fail(*state_->failure);
      else
        state_->head_waiter = std::move(handler);
    }
  }
  if (now) handler(std::move(*now));
}

void HttpTransfer::read(std::function<void(util::Result<HttpChunk>)> handler) {
  std::optional<util::Result<HttpChunk>> now;
  bool resume = false;
  {
    std::lock_guard g(state_->mutex);
    auto& s = *state_;
    if (s.cancelled) {
      now = util::fail(kCancelled);
    } else if (!s.chunks.empty()) {
      std::vector<std::uint8_t> bytes;
      bytes.reserve(s.buffered);
      // All waiting pieces go out as one. This branch comes before the failure and the end, so a
      // reader gets what had arrived before it learns how the body ended.
      for (auto& c : s.chunks) bytes.insert(bytes.end(), c.begin(), c.end());
      s.chunks.clear();
      s.buffered = 0;
      resume = std::exchange(s.paused, false);
      now = HttpChunk(std::move(bytes));
    } else if (s.failure) {
      now = util::fail(*s.failure);
    } else if (s.body_done) {
      now = HttpChunk{};
    } else if (!s.head_ready) {
      now = util::fail("the response head has not arrived");
    } else if (s.read_waiter) {
      now = util::fail("a body read is already waiting");
    } else {
      s.read_waiter = std::move(handler);
    }
  }
  if (resume) {
    if (auto client = state_->client.lock()) {
      client->post([s = state_] {
        // Posted, because only the client's thread may touch the handle. The hop may have ended by
        // the time this runs, which leaves `easy` null.
        if (s->easy) curl_easy_pause(s->easy, CURLPAUSE_CONT);
      });
    }
  }
  if (now) handler(std::move(*now));
}

void HttpTransfer::cancel() {
  std::function<void(util::Result<HttpHead>)> head_waiter;
  std::function<void(util::Result<HttpChunk>)> read_waiter;
  {
    std::lock_guard g(state_->mutex);
    if (state_->cancelled) return;
    // Set under the mutex, so each callback that follows sees it: on_body() and end_of_head() then
    // make curl abort, and fail() and complete() do nothing.
    state_->cancelled = true;
    state_->chunks.clear();
    state_->buffered = 0;
    head_waiter = std::exchange(state_->head_waiter, nullptr);
    read_waiter = std::exchange(state_->read_waiter, nullptr);
  }
  if (auto client = state_->client.lock()) {
    // The operation holds a plain pointer to the client, because the queue it sits in belongs to
    // that client; a shared one would be a cycle.
    client->post([client = client.get(), s = state_] { client->end_hop(*s); });
  }
  if (head_waiter) head_waiter(util::fail(kCancelled));
  if (read_waiter) read_waiter(util::fail(kCancelled));
}

void HttpTransfer::on_pause(std::function<void(std::size_t)> observer) {
  std::lock_guard g(state_->mutex);
  state_->pause_observer = std::move(observer);
}

// Blocks until a handler is called, which for an answer not yet there happens on the client's
// thread. Called from a handler on that thread, this or wait_read() would wait for itself.
util::Result<HttpHead> HttpTransfer::wait_head() {
  auto done = std::make_shared<std::promise<util::Result<HttpHead>>>();
  auto answer = done->get_future();
  on_head([done](util::Result<HttpHead> r) { done->set_value(std::move(r)); });
  return answer.get();
}

util::Result<HttpChunk> HttpTransfer::wait_read() {
  auto done = std::make_shared<std::promise<util::Result<HttpChunk>>>();
  auto answer = done->get_future();
  read([done](util::Result<HttpChunk> r) { done->set_value(std::move(r)); });
  return answer.get();
}

// ---- the client ----

HttpClient::HttpClient(HttpClientOptions options) : impl_(std::make_shared<Impl>()) {
  static std::once_flag global;
  std::call_once(global, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  impl_->options = std::move(options);
  impl_->extra_ca = impl_->options.extra_ca_file.string();
  impl_->multi = curl_multi_init();
  CURLM* multi = impl_->multi;
  // The alarm must exist before the thread starts, since begin() and start_hop() set deadlines on
  // it.
  impl_->alarm = std::make_unique<Alarm>([multi] { curl_multi_wakeup(multi); });
  impl_->thread = util::spawn_thread("http-client", [impl = impl_.get()] { impl->run(); });
}

HttpClient::~HttpClient() {
  {
    std::lock_guard g(impl_->mutex);
    impl_->stopping = true;
  }
  curl_multi_wakeup(impl_->multi);
  // Joined first, because the thread still uses the alarm. The alarm goes next, while the multi
  // handle its ring wakes is still there.
  impl_->thread.join();
  impl_->alarm.reset();
}

std::shared_ptr<HttpTransfer> HttpClient::start(HttpRequest request) {
  auto state = std::make_shared<HttpTransfer::State>();
  state->client = impl_;
  state->request = std::move(request);
  auto transfer = std::make_shared<HttpTransfer>(state);
  if (auto shape = check_request_shape(state->request); !shape) {
    // Written without the mutex, as no other thread knows the state yet. The caller gets a normal
    // transfer, and on_head() reports the error.
    state->failure = shape.error();
    return transfer;
  }
  impl_->post([impl = impl_.get(), state] { impl->begin(state); });
  return transfer;
}

}  // namespace ruva::fw
