/*
 * Runs HTTP transfers on one client thread that drives the transport. Other threads queue
 * operations with `post` and wake that thread; a transfer's head, chunks and outcome cross over in
 * its State, guarded by the State's mutex. Each request is a chain of hops: `start_hop` opens one,
 * `head_line` and `body` take in what arrives, and `hop_ended` follows a redirect, fails or
 * completes. Handlers are moved out of the State under the lock and called after it is released,
 * so they may call the transfer again. A second thread, the Alarm, wakes the client thread when a
 * deadline passes.
 */
#include "fw/http/http_client.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "fw/http/http_transport.hpp"
#include "util/clock.hpp"
#include "util/thread.hpp"

namespace ruva::fw {

namespace {

using Instant = util::Clock::Instant;

using http_detail::BodyVerdict;
using http_detail::kTimedOut;

constexpr const char* kCancelled = "Request cancelled";

std::string lower_name(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char matters: std::tolower is undefined for the negative values a plain
  // char can have.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool same_name(std::string_view a, std::string_view b) { return a.size() == b.size() && lower_name(a) == lower_name(b); }

// Accepts the characters of an HTTP token: "X-Id" passes, while "X Id", "a:b" and an empty text do
// not.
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

// A line break would end the field early and let the rest of the value read as another header. An
// empty value is fine.
bool is_field_value(std::string_view s) {
  return std::ranges::none_of(s, [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

// Takes line ends off the back only, blanks and tabs off both sides. The result points into the
// caller's text and must not outlive it.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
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
  // Parts under four characters would match by chance and are ignored: for "?id=7" the value "7"
  // is not looked for, but the whole query "id=7" is.
  auto long_enough_in = [&](std::string_view part) {
    return part.size() >= 4 && text.find(part) != std::string_view::npos;
  };
  std::string_view url = request.url;
  if (auto q = url.find('?'); q != std::string_view::npos) {
    auto query = url.substr(q + 1);
    // The fragment is cut off; without a '#', find gives npos and the query stays whole.
    query = query.substr(0, query.find('#'));
    if (long_enough_in(query)) return true;
    while (!query.empty()) {
      auto piece = query.substr(0, query.find('&'));
      // Steps over the piece and its '&'. The last piece has no '&', so the minimum keeps the step
      // inside the text: for "a=1" it is 3, not 4.
      query.remove_prefix(std::min(query.size(), piece.size() + 1));
      // Only the value after '=' is compared; a piece without '=' is compared whole.
      if (auto eq = piece.find('='); eq != std::string_view::npos) piece.remove_prefix(eq + 1);
      if (long_enough_in(piece)) return true;
    }
  }
  return std::ranges::any_of(request.headers, [&](const auto& h) { return long_enough_in(h.second); });
}

}  // namespace

namespace http_detail {

// Wakes the client's thread when a deadline of util::clock() passes (a virtual clock in tests).
class Alarm {
 public:
  // The thread is started in the body, after every member it uses has been initialised.
  explicit Alarm(std::function<void()> ring) : ring_(std::move(ring)) {
    thread_ = util::spawn_thread("http-deadlines", [this] { run(); });
  }
  // The flag is set under the mutex so the thread cannot miss it between its check and its wait.
  // After the join, `ring_` is not called again.
  ~Alarm() {
    {
      std::lock_guard g(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  // Adds a deadline. The changed generation makes a waiting thread plan anew, as this time may be
  // earlier than the one it waits for. Deadlines are not withdrawn when a transfer ends; a
  // leftover one only causes a needless wake-up.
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
      auto seen = generation_;
      auto replan = [&] { return stopping_ || generation_ != seen; };
      if (times_.empty()) {
        changed_.wait(lock, replan);
        continue;
      }
      // True means a stop or a new deadline interrupted the wait, so the earliest time is chosen
      // again; false means the time was reached.
      if (util::clock().wait_until(lock, changed_, *times_.begin(), replan)) continue;
      // Removes every time already reached, so deadlines that pass together ring once.
      times_.erase(times_.begin(), times_.upper_bound(util::clock().now()));
      // Unlocked during the call, so `at` stays usable from other threads and from the callback
      // itself.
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

// Uses the transport's own wording unless it is blank or repeats part of the request. A detail
// quoting a URL with "?token=abcd1234" is replaced by `generic`, since the text may reach a page
// or a log.
std::string sending_failure(std::string_view detail, std::string_view generic, const HttpRequest& request) {
  auto text = trim(detail);
  if (text.empty() || reveals_request_secrets(text, request)) text = generic;
  return "error sending request: " + std::string(text);
}

}  // namespace http_detail

// Gives the first match when a name repeats. An absent header gives nullopt, one without a value
// an empty string.
std::optional<std::string> HttpHead::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (same_name(n, name)) return v;
  return std::nullopt;
}

// A header name enters an error text only after it passed as a token, so the message cannot carry
// line breaks; the value is never quoted.
util::Result<void> check_request_shape(const HttpRequest& request) {
  if (!is_token(request.method)) return util::fail("error sending request: invalid method");
  for (const auto& [name, value] : request.headers) {
    if (!is_token(name)) return util::fail("error sending request: invalid header name");
    if (is_framing_header(name)) return util::fail("error sending request: header " + name + " is set by the HTTP client");
    if (!is_field_value(value)) return util::fail("error sending request: invalid value of header " + name);
  }
  return {};
}

// Unlisted codes such as 299 give nullopt, so the caller chooses what to show. The views point at
// literals and stay valid.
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

// ---- one transfer ----

HttpClient::Impl::~Impl() = default;

// Queues `op` for the client thread, in order. It is queued before the wake-up, so the woken
// thread finds it.
void HttpClient::Impl::post(std::function<void()> op) {
  {
    std::lock_guard g(mutex);
    ops.push_back(std::move(op));
  }
  transport->wake();
}

// The client thread's loop: run queued operations, expire deadlines, then let the transport work
// until something wakes it.
void HttpClient::Impl::run() {
  for (;;) {
    std::vector<std::function<void()>> todo;
    bool stop;
    {
      std::lock_guard g(mutex);
      // Swapped out so the operations run without the lock; the handlers they call may post again.
      todo.swap(ops);
      // Read under the same lock as the queue, so operations queued before the stop still run
      // once.
      stop = stopping;
    }
    for (auto& op : todo) op();
    if (stop) break;
    expire_deadlines();
    // Everything that needs the thread wakes it; the cap only bounds a missed wake-up.
    transport->perform_and_wait(std::chrono::milliseconds(1000));
  }
  // A copy, because `end_hop` erases from `active`; it also keeps each state alive until its
  // waiters have been told.
  auto remaining = active;
  for (auto& [raw, s] : remaining) {
    end_hop(*s);
    fail(s, "error sending request: the HTTP client stopped");
  }
}

// The total deadline is set once here and covers all redirects, while the connect deadline starts
// afresh with each hop.
void HttpClient::Impl::begin(const StatePtr& s) {
  if (s->request.total_timeout) {
    s->total_deadline = util::clock().now() + *s->request.total_timeout;
    alarm->at(*s->total_deadline);
  }
  start_hop(s);
}

// Opens a connection for the current URL. Every hop passes here, so a redirect target meets
// `check_url` before anything is sent to it.
void HttpClient::Impl::start_hop(const StatePtr& s) {
  {
    // Catches a cancel that came before the hop opened. A later one posts its own `end_hop`, which
    // runs on this thread after the hop exists.
    std::lock_guard g(s->mutex);
    if (s->cancelled) return;
  }
  auto& r = s->request;
  if (r.check_url) {
    if (auto allowed = r.check_url(r.url); !allowed) return fail(s, allowed.error());
  }
  // The state is reused from hop to hop; a leftover `redirect_to` or `hop_failure` would make
  // `body` drop the new answer's data.
  s->status = 0;
  s->status_text.clear();
  s->headers.clear();
  s->hop_head_done = false;
  s->redirect_to.reset();
  s->hop_failure.reset();
  s->connected = false;
  if (r.connect_timeout) {
    s->connect_deadline = util::clock().now() + *r.connect_timeout;
    alarm->at(*s->connect_deadline);
  } else {
    s->connect_deadline.reset();
  }
  if (auto opened = transport->open(s); !opened) return fail(s, opened.error());
  // Keeps the state alive while its hop runs, even when the caller has let go of the transfer.
  active[s.get()] = s;
}

// Does nothing without an open hop, so a cancel, a deadline and the transport's own end may all
// call it.
void HttpClient::Impl::end_hop(HttpTransfer::State& s) {
  if (!s.hop) return;
  transport->close(s);
  s.hop.reset();
  // Comes last, since this may release the last reference to the state.
  active.erase(&s);
}

// Decides what the end of a hop means. The order matters: a hop stopped on purpose in
// `end_of_head` may be reported with a failure text, so the redirect or the recorded reason is
// looked at first.
void HttpClient::Impl::hop_ended(const StatePtr& s, std::optional<std::string> failure) {
  // A cancel or a deadline already closed this hop and settled its outcome.
  if (!s->hop) return;
  end_hop(*s);
  if (s->redirect_to) return follow_redirect(s);
  if (s->hop_failure) return fail(s, *s->hop_failure);
  if (failure) return fail(s, *failure);
  // A connection that closes without an error but before a full head is still a failure.
  if (!s->hop_head_done) return fail(s, "error sending request: the connection closed before a response");
  complete(s);
}

// Rewrites the request for the next hop. The limit was already checked in `end_of_head`, so here
// the redirect is only counted.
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
  // An origin that cannot be determined counts as different. Headers removed here stay removed,
  // even if a later hop returns to the first origin.
  auto to = url_origin(target);
  if (!from || !to || *from != *to)
    std::erase_if(r.headers, [](const auto& h) { return !is_safelisted_header(h.first); });
  r.url = std::move(target);
  start_hop(s);
}

// Runs after each wake-up. The total deadline is tested first, and the connect deadline counts
// only until the hop is connected.
void HttpClient::Impl::expire_deadlines() {
  if (active.empty()) return;
  auto now = util::clock().now();
  // Collected first and ended afterwards, because `end_hop` erases from the map being walked.
  std::vector<std::pair<StatePtr, std::string>> expired;
  for (auto& [raw, s] : active) {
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

// Records the transfer's first outcome; a failure after a cancel, an earlier failure or a complete
// body changes nothing.
void HttpClient::Impl::fail(const StatePtr& s, const std::string& text) {
  std::function<void(util::Result<HttpHead>)> head_waiter;
  std::function<void(util::Result<HttpChunk>)> read_waiter;
  {
    std::lock_guard g(s->mutex);
    if (s->cancelled || s->failure || s->body_done) return;
    s->failure = text;
    // Without a head only the head can be waited for, as `read` refuses to wait before it. With a
    // head, buffered chunks go out first and a later `read` reports the failure.
    if (!s->head_ready)
      head_waiter = std::exchange(s->head_waiter, nullptr);
    else if (s->chunks.empty())
      read_waiter = std::exchange(s->read_waiter, nullptr);
  }
  // Called unlocked, since the handler may call `read` or `cancel`, which take the same mutex.
  if (head_waiter) head_waiter(util::fail(text));
  if (read_waiter) read_waiter(util::fail(text));
}

// Marks the body as whole. A waiting reader gets the empty chunk that means the end; otherwise
// `read` gives it once the buffer is drained.
void HttpClient::Impl::complete(const StatePtr& s) {
  std::function<void(util::Result<HttpChunk>)> read_waiter;
  {
    std::lock_guard g(s->mutex);
    if (s->cancelled || s->failure) return;
    s->body_done = true;
    if (s->chunks.empty()) read_waiter = std::exchange(s->read_waiter, nullptr);
  }
  if (read_waiter) read_waiter(HttpChunk{});
}

// Settles a finished head: follow it, refuse it or hand it to the caller. False tells the
// transport to end the hop.
bool HttpClient::Impl::end_of_head(HttpTransfer::State& s) {
  s.hop_head_done = true;
  auto& r = s.request;
  bool redirect = s.status == 301 || s.status == 302 || s.status == 303 || s.status == 307 || s.status == 308;
  // If the header repeats, the last one counts.
  std::optional<std::string> location;
  for (const auto& [n, v] : s.headers)
    if (same_name(n, "location")) location = v;
  // With a limit of 0, or without a location, a redirect status is handed over as an ordinary
  // answer.
  if (redirect && location && r.max_redirections > 0) {
    // With a limit of 2, the first two redirects find the count at 0 and 1 and are followed; the
    // third finds 2 and fails.
    if (s.redirects >= r.max_redirections) {
      s.hop_failure = fmt::format("error following redirect: more than {} redirects", r.max_redirections);
    } else if (auto target = http_detail::resolve_location(r.url, *location)) {
      s.redirect_to = std::move(*target);
    } else {
      s.hop_failure = "error following redirect: the location is no valid URL";
    }
    return false;  // ends this hop; its body is not wanted
  }
  std::function<void(util::Result<HttpHead>)> waiter;
  // Carries the URL of this hop, so after redirects the caller sees where the answer came from.
  HttpHead head{s.status, s.status_text, r.url, s.headers};
  {
    std::lock_guard g(s.mutex);
    if (s.cancelled) return false;
    s.head_ready = true;
    s.head = head;
    waiter = std::exchange(s.head_waiter, nullptr);
  }
  // The handler may call `read` right here, so a reader can be waiting before the first body bytes
  // arrive.
  if (waiter) waiter(std::move(head));
  return true;
}

// Takes the head line by line, without line ends: an empty line closes the head. False ends the
// hop.
bool HttpClient::Impl::head_line(HttpTransfer::State& s, std::string_view line) {
  if (s.hop_head_done) return true;  // trailers
  if (line.starts_with("HTTP/")) {
    // A new status line: informational answers before it are forgotten.
    s.headers.clear();
    s.status = 0;
    s.status_text.clear();
    // For "HTTP/1.1 404 Not Found", `rest` is "404 Not Found", `code` is "404" and the text
    // becomes "Not Found". "HTTP/2 200" leaves the text empty, and a code that is not a number
    // leaves the status 0.
    auto rest = line.substr(std::min(line.size(), line.find(' ')));
    rest = trim(rest);
    auto code = rest.substr(0, rest.find(' '));
    std::from_chars(code.data(), code.data() + code.size(), s.status);
    if (code.size() < rest.size()) s.status_text = std::string(trim(rest.substr(code.size())));
    return true;
  }
  if (line.empty()) {
    // The real answer follows an interim one, so the head stays open. 101 counts as final, since
    // the connection changes protocol after it.
    if (s.status < 200 && s.status != 101) return true;  // "100 Continue" and the like
    return end_of_head(s);
  }
  if ((line.front() == ' ' || line.front() == '\t') && !s.headers.empty()) {
    // A folded line continues the last field's value after one space; the value stays trimmed.
    auto more = trim(line);
    auto& value = s.headers.back().second;
    if (!more.empty()) value += (value.empty() ? "" : " ") + std::string(more);
    return true;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return true;
  s.headers.emplace_back(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
  return true;
}

// Passes data straight to a waiting reader, buffers it, or refuses it for now when the buffer is
// full.
BodyVerdict HttpClient::Impl::body(HttpTransfer::State& s, const std::uint8_t* data, std::size_t length) {
  // The body of a redirect or a refused answer is swallowed, so it never mixes with the final
  // answer's body.
  if (!s.hop_head_done || s.redirect_to || s.hop_failure) return BodyVerdict::Taken;
  std::function<void(util::Result<HttpChunk>)> reader;
  std::function<void(std::size_t)> observer;
  std::size_t buffered = 0;
  {
    std::lock_guard g(s.mutex);
    if (s.cancelled) return BodyVerdict::Stop;
    if (s.read_waiter && s.chunks.empty()) {
      reader = std::exchange(s.read_waiter, nullptr);
    } else if (s.buffered >= HttpClient::kBufferLimit) {
      // The transport keeps this data and offers it again once the reader caught up.
      s.paused = true;
      // Taken out as it is used, so an observer hears of one pause only.
      observer = std::exchange(s.pause_observer, nullptr);
      buffered = s.buffered;
    } else {
      // The limit is tested before the data is added, so the buffer can exceed it by up to one
      // piece.
      s.chunks.emplace_back(data, data + length);
      s.buffered += length;
      return BodyVerdict::Taken;
    }
  }
  if (reader) {
    reader(HttpChunk(std::vector<std::uint8_t>(data, data + length)));
    return BodyVerdict::Taken;
  }
  if (observer) observer(buffered);
  // A read that drains the buffer before this returns posts its resume to this same thread, so the
  // resume runs after the pause.
  return BodyVerdict::Pause;
}

// ---- the transfer's face ----

void HttpTransfer::on_head(std::function<void(util::Result<HttpHead>)> handler) {
  // Filled when the answer is already known; the handler then runs on the caller's thread, after
  // the lock is released. Otherwise it is stored and usually runs on the client thread.
  std::optional<util::Result<HttpHead>> now;
  {
    std::lock_guard g(state_->mutex);
    if (state_->head_asked) {
      now = util::fail("the response head was already asked for");
    } else {
      // The head can be asked for once. A head that arrived before a failure is still delivered,
      // and the failure shows up at the next read after the buffered data.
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

// Answers from the buffer if it can, otherwise stores the handler for the next data. The order of
// the tests keeps bytes that arrived before a failure or the end from being lost.
void HttpTransfer::read(std::function<void(util::Result<HttpChunk>)> handler) {
  std::optional<util::Result<HttpChunk>> now;
  bool resume = false;
  {
    std::lock_guard g(state_->mutex);
    auto& s = *state_;
    if (s.cancelled) {
      now = util::fail(kCancelled);
    } else if (!s.chunks.empty()) {
      // Joins everything buffered into one chunk: pieces of 10 and 20 bytes come out as 30.
      std::vector<std::uint8_t> bytes;
      bytes.reserve(s.buffered);
      for (auto& c : s.chunks) bytes.insert(bytes.end(), c.begin(), c.end());
      s.chunks.clear();
      s.buffered = 0;
      // Clears the mark as it reads it, so one pause leads to one resume.
      resume = std::exchange(s.paused, false);
      now = HttpChunk(std::move(bytes));
    } else if (s.failure) {
      now = util::fail(*s.failure);
    } else if (s.body_done) {
      now = HttpChunk{};
    } else if (!s.head_ready) {
      now = util::fail("the response head has not arrived");
    } else if (s.read_waiter) {
      // There is room for one waiting reader; a second would replace the first, which would then
      // never be answered.
      now = util::fail("a body read is already waiting");
    } else {
      s.read_waiter = std::move(handler);
    }
  }
  if (resume) {
    if (auto client = state_->client.lock()) {
      // The transport is driven on the client thread, so the resume is posted there. The plain
      // pointer avoids a cycle, as the operation sits in the client's own queue.
      client->post([client = client.get(), s = state_] {
        // The hop may have ended between the post and this moment.
        if (s->hop) client->transport->resume(*s);
      });
    }
  }
  if (now) handler(std::move(*now));
}

// Final: later data, failures and completion are ignored once the flag is set, and unread bytes
// are dropped. Repeated calls return at once.
void HttpTransfer::cancel() {
  std::function<void(util::Result<HttpHead>)> head_waiter;
  std::function<void(util::Result<HttpChunk>)> read_waiter;
  {
    std::lock_guard g(state_->mutex);
    if (state_->cancelled) return;
    state_->cancelled = true;
    state_->chunks.clear();
    state_->buffered = 0;
    // Taken under the lock, so a waiter is answered either here or by the client thread, never by
    // both.
    head_waiter = std::exchange(state_->head_waiter, nullptr);
    read_waiter = std::exchange(state_->read_waiter, nullptr);
  }
  if (auto client = state_->client.lock()) {
    // The hop belongs to the client thread, so it is closed there; the waiters below need not wait
    // for that.
    client->post([client = client.get(), s = state_] { client->end_hop(*s); });
  }
  if (head_waiter) head_waiter(util::fail(kCancelled));
  if (read_waiter) read_waiter(util::fail(kCancelled));
}

// Hears of the next pause, with the number of bytes buffered then. A later call replaces an
// observer not yet used.
void HttpTransfer::on_pause(std::function<void(std::size_t)> observer) {
  std::lock_guard g(state_->mutex);
  state_->pause_observer = std::move(observer);
}

// Blocks until the head or a failure is there. Called from a handler on the client thread it can
// block for ever, since that thread has to bring the answer.
util::Result<HttpHead> HttpTransfer::wait_head() {
  // Shared because std::function needs a copyable callable and a promise can only be moved.
  auto done = std::make_shared<std::promise<util::Result<HttpHead>>>();
  auto answer = done->get_future();
  on_head([done](util::Result<HttpHead> r) { done->set_value(std::move(r)); });
  return answer.get();
}

// Blocks like `wait_head`, for one chunk; an empty optional means the body has ended.
util::Result<HttpChunk> HttpTransfer::wait_read() {
  auto done = std::make_shared<std::promise<util::Result<HttpChunk>>>();
  auto answer = done->get_future();
  read([done](util::Result<HttpChunk> r) { done->set_value(std::move(r)); });
  return answer.get();
}

// ---- the client ----

HttpClient::HttpClient(HttpClientOptions options) : impl_(std::make_shared<Impl>()) {
  // The order matters: the alarm takes a pointer to the transport, and the client thread uses
  // both, so it starts last.
  impl_->transport = http_detail::make_transport(*impl_, options);
  impl_->alarm = std::make_unique<http_detail::Alarm>([transport = impl_->transport.get()] { transport->wake(); });
  impl_->thread = util::spawn_thread("http-client", [impl = impl_.get()] { impl->run(); });
}

// Stops the client thread, which fails the transfers still running so their waiters get an answer.
// It must not run on that thread, as a thread cannot join itself.
HttpClient::~HttpClient() {
  {
    std::lock_guard g(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->transport->wake();
  impl_->thread.join();
  // Only after the join, since the client thread may still set deadlines, and before the transport
  // goes, since the alarm's callback points at it.
  impl_->alarm.reset();
}

// Returns without waiting for the network. A malformed request also gives a transfer, whose stored
// failure reaches the caller through `on_head`.
std::shared_ptr<HttpTransfer> HttpClient::start(HttpRequest request) {
  auto state = std::make_shared<HttpTransfer::State>();
  state->client = impl_;
  state->request = std::move(request);
  auto transfer = std::make_shared<HttpTransfer>(state);
  if (auto shape = check_request_shape(state->request); !shape) {
    // Needs no lock, as no other thread knows this state yet.
    state->failure = shape.error();
    return transfer;
  }
  impl_->post([impl = impl_.get(), state] { impl->begin(state); });
  return transfer;
}

}  // namespace ruva::fw
