#pragma once
// Inside the HTTP client: what every platform shares (http_client.cpp: request checks, redirects,
// deadlines, the reader's buffer and the transfer's face) and the transport that moves one hop's
// bytes (libcurl on Linux, WinHTTP on Windows). Only the client's own files include this.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fw/http/http_client.hpp"
#include "util/clock.hpp"

namespace ruva::fw {

namespace http_detail {

// The transport's handle of one hop, defined by the transport.
struct Hop;
class Alarm;

// What the client makes of a piece of body that a transport offers it.
enum class BodyVerdict {
  Taken,  // kept or not wanted: go on
  Pause,  // the reader fell behind: offer the same bytes again after Transport::resume
  Stop,   // the transfer was cancelled: end the hop
};

// "error sending request: " + the transport's `detail`, or its `generic` text where the detail
// would repeat the URL's query or a header value.
std::string sending_failure(std::string_view detail, std::string_view generic, const HttpRequest& request);

// `location` read against `base`, as a browser resolves a redirect target (the transport's URL
// parser, which url_origin shares).
std::optional<std::string> resolve_location(const std::string& base, const std::string& location);

inline constexpr const char* kTimedOut = "operation timed out";

}  // namespace http_detail

struct HttpTransfer::State {
  std::weak_ptr<HttpClient::Impl> client;

  std::mutex mutex;  // guards what the readers see
  bool head_ready = false;
  HttpHead head;
  std::optional<std::string> failure;
  bool body_done = false;
  bool cancelled = false;
  bool paused = false;
  std::deque<std::vector<std::uint8_t>> chunks;
  std::size_t buffered = 0;
  bool head_asked = false;
  std::function<void(util::Result<HttpHead>)> head_waiter;
  std::function<void(util::Result<HttpChunk>)> read_waiter;
  std::function<void(std::size_t)> pause_observer;

  // The client's thread only.
  HttpRequest request;  // this hop's
  unsigned redirects = 0;
  std::shared_ptr<http_detail::Hop> hop;  // while a hop runs
  int status = 0;
  std::string status_text;
  HttpHeaders headers;
  bool hop_head_done = false;
  std::optional<std::string> redirect_to;
  std::optional<std::string> hop_failure;
  bool connected = false;
  std::optional<util::Clock::Instant> connect_deadline;
  std::optional<util::Clock::Instant> total_deadline;
};

namespace http_detail {

// One platform's way of carrying hops. Every call comes on the client's thread, except wake().
class Transport {
 public:
  virtual ~Transport() = default;
  // Starts the hop of `s->request` and sets `s->hop`; the failure text when it cannot start.
  virtual util::Result<void> open(const std::shared_ptr<HttpTransfer::State>& s) = 0;
  // Stops the hop at once; nothing of it reaches the client afterwards.
  virtual void close(HttpTransfer::State& s) = 0;
  // Offers again what the hop's last BodyVerdict::Pause held back.
  virtual void resume(HttpTransfer::State& s) = 0;
  // Moves what is ready, then waits until wake() or `at_most` passed.
  virtual void perform_and_wait(std::chrono::milliseconds at_most) = 0;
  // Any thread: ends the current or next wait at once.
  virtual void wake() = 0;
};

std::unique_ptr<Transport> make_transport(HttpClient::Impl& client, const HttpClientOptions& options);

}  // namespace http_detail

struct HttpClient::Impl {
  using StatePtr = std::shared_ptr<HttpTransfer::State>;

  std::mutex mutex;
  std::vector<std::function<void()>> ops;
  bool stopping = false;
  std::map<HttpTransfer::State*, StatePtr> active;  // hops under way; the client's thread only
  std::unique_ptr<http_detail::Transport> transport;
  std::unique_ptr<http_detail::Alarm> alarm;
  std::thread thread;

  ~Impl();
  void post(std::function<void()> op);
  void run();
  void begin(const StatePtr& s);
  void start_hop(const StatePtr& s);
  void end_hop(HttpTransfer::State& s);
  void follow_redirect(const StatePtr& s);
  void expire_deadlines();

  static void fail(const StatePtr& s, const std::string& text);
  static void complete(const StatePtr& s);
  static bool end_of_head(HttpTransfer::State& s);

  // What transports report of a hop, on the client's thread.
  // One line of the response head without its line end; an empty line ends the head. False:
  // the hop's body is not wanted (a redirect, a failure, a cancelled transfer), end the hop.
  static bool head_line(HttpTransfer::State& s, std::string_view line);
  static http_detail::BodyVerdict body(HttpTransfer::State& s, const std::uint8_t* data, std::size_t size);
  static void connected(HttpTransfer::State& s) { s.connected = true; }
  // The hop ended, cleanly or with the transport's failure text.
  void hop_ended(const StatePtr& s, std::optional<std::string> failure);
};

}  // namespace ruva::fw
