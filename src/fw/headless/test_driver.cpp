#include "fw/headless/test_driver.hpp"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>

#include "fw/core/app.hpp"
#include "fw/headless/headless_backend.hpp"
#include "fw/test_driver/driver_channel.hpp"
#include "fw/test_driver/driver_key.hpp"
#include "util/base64.hpp"
#include "util/json.hpp"
#include "util/thread.hpp"

namespace ruva::fw::headless {

namespace {

#ifdef _WIN32
using Socket = SOCKET;
constexpr Socket kNoSocket = INVALID_SOCKET;
void close_socket(Socket s) { ::closesocket(s); }
bool start_sockets() {
  WSADATA data;
  return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
}
constexpr int kSendFlags = 0;
#else
using Socket = int;
constexpr Socket kNoSocket = -1;
void close_socket(Socket s) { ::close(s); }
bool start_sockets() { return true; }
// A harness that went away must not end the program with SIGPIPE.
constexpr int kSendFlags = MSG_NOSIGNAL;
#endif

// How long one command may take before the harness hears that it did not answer.
constexpr auto kInvokeLimit = std::chrono::seconds(120);

// A receive that waits longer than `ms` milliseconds fails; 0 waits for ever.
void limit_receive(Socket s, std::int64_t ms) {
#ifdef _WIN32
  DWORD limit = static_cast<DWORD>(ms);
#else
  timeval limit{.tv_sec = static_cast<time_t>(ms / 1000), .tv_usec = static_cast<suseconds_t>(ms % 1000 * 1000)};
#endif
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit), sizeof limit);
}

// Held by its reading thread and each call in flight: it ends, closing its socket, once the harness
// went away and the last call answered.
struct Channel : std::enable_shared_from_this<Channel> {
  Channel() = default;
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;
  ~Channel() {
    if (socket != kNoSocket) close_socket(socket);
  }

  Socket socket = kNoSocket;
  HeadlessBackend* backend = nullptr;
  std::optional<DriverChallenge> challenge;
  std::optional<AppHandle> app;  // set once the loop runs
  std::mutex write_mutex;
  // Calls being handled: the process waits for their answers before it ends, since the call that
  // ends it (a restart, a quit) is answered from its own thread.
  std::mutex calls_mutex;
  std::condition_variable calls_answered;
  int calls_in_flight = 0;

  void wait_for_answers() {
    std::unique_lock lock(calls_mutex);
    calls_answered.wait_for(lock, std::chrono::seconds(2), [&] { return calls_in_flight == 0; });
  }

  void write_line(const std::string& line) {
    std::lock_guard g(write_mutex);
    std::size_t sent = 0;
    while (sent < line.size()) {
      auto n = ::send(socket, line.data() + sent, static_cast<int>(line.size() - sent), kSendFlags);
      if (n <= 0) return;  // the harness went away; the program goes on without it
      sent += static_cast<std::size_t>(n);
    }
  }

  void answer(const util::Json& id, util::Result<util::Json> value, const std::string& code = {}) {
    util::Json out = {{"id", id}, {"ok", value.has_value()}};
    if (value)
      out["value"] = std::move(*value);
    else
      out["error"] = value.error();
    if (!value && !code.empty()) out["code"] = code;
    write_line(util::to_json_text(out) + "\n");
  }

  util::Result<util::Json> windows() {
    util::Json out = util::Json::object();
    bool running = app->with([&](App& a) {
      for (const auto& label : a.window_labels()) {
        auto info = a.window(label);
        if (!info) continue;
        out[label] = {{"visible", info->visible},
                      {"minimized", info->minimized},
                      {"alwaysOnTop", info->always_on_top},
                      {"url", info->config.url}};
        // Logical pixels, as the window's page measures itself.
        if (auto position = a.outer_position(label)) out[label]["position"] = {position->x, position->y};
        if (auto size = a.outer_size(label)) out[label]["size"] = {size->width, size->height};
      }
    });
    if (!running) return util::fail("the program has ended");
    return out;
  }

  // A refusal's code, as a page would get it, goes to `code`.
  util::Result<util::Json> invoke(const util::Json& request, std::string& code) {
    std::string label = request.value("label", "");
    std::string command = request.value("command", "");
    util::Json args = request.value("args", util::Json::object());
    std::future<InvokeReply> reply;
    if (!app->with([&](App& a) { reply = a.invoke_as(label, command, InvokeBody{util::to_json_text(args)}); }))
      return util::fail("the program has ended");
    if (reply.wait_for(kInvokeLimit) != std::future_status::ready) return util::fail("no answer in time");
    InvokeReply answer;
    try {
      answer = reply.get();
    } catch (const std::future_error&) {
      return util::fail("the program has ended");
    }
    if (auto* rejection = std::get_if<Rejection>(&answer)) {
      code = rejection->code;
      return util::fail(rejection->text);
    }
    if (auto* raw = std::get_if<RawPayload>(&answer)) {
      util::Json headers = util::Json::object();
      for (const auto& [name, value] : raw->headers) headers[name] = value;
      // The bytes go along in Base64, so a test can check what a page would have been handed.
      return util::Json{
          {"bytes", raw->bytes.size()}, {"headers", std::move(headers)}, {"base64", util::base64_encode(raw->bytes)}};
    }
    const auto& text = std::get<std::string>(answer);
    auto value = util::parse_json(text, util::DuplicateKeys::Allow);
    if (!value) return util::fail("the reply is not JSON: " + text);
    return std::move(*value);
  }

  util::Result<util::Json> events(const std::string& label) {
    util::Json out = util::Json::array();
    for (const auto& e : backend->events_of(label)) {
      auto payload = util::parse_json(e.payload_json, util::DuplicateKeys::Allow);
      out.push_back({{"event", e.event}, {"payload", payload ? std::move(*payload) : util::Json(e.payload_json)}});
    }
    return out;
  }

  util::Result<util::Json> perform(const util::Json& request, std::string& code) {
    std::string op = request.value("op", "");
    if (op == "windows") return windows();
    if (op == "invoke") return invoke(request, code);
    if (op == "events") return events(request.value("label", ""));
    if (op == "log") return util::Json(backend->operations());
    return util::fail("unknown op: " + op);
  }

  void handle(std::string line) {
    auto request = util::parse_json(line);
    if (!request || !request->is_object()) {
      // Answered as its own where its id can be read, so the caller knows which request failed.
      auto id = util::top_level_id(line);
      return answer(id ? util::Json(*id) : util::Json(nullptr),
                    util::fail(request ? std::string("not a JSON object") : "not a JSON object: " + request.error()));
    }
    util::Json id = request->value("id", util::Json());
    if (request->value("op", "") == "exit") {
      // Answered first: once the loop ends, the process may be gone before an answer written after it.
      if (!app->with([](App&) {})) return answer(id, util::fail("the program has ended"));
      answer(id, util::Json(nullptr));
      int code = request->value("code", 0);
      (void)app->with([code](App& a) { a.exit(code); });
      return;
    }
    std::string code;
    auto done = perform(*request, code);
    answer(id, std::move(done), code);
  }

  // Sends the challenge and reads the answer line; false when the listener did not prove the key
  // (the refusal logged). What followed the answer is left in `pending`.
  bool listener_proved_key(std::string& pending) {
    write_line(challenge->line());
    // One limit for the whole answer: each read waits only for what is left of it.
    const auto deadline = std::chrono::steady_clock::now() + driver_answer_time_limit();
    char buffer[512];
    for (auto end = pending.find('\n'); end == std::string::npos; end = pending.find('\n')) {
      if (pending.size() >= kDriverAnswerLineLimit) {
        log_driver_refusal("the listener sent " + std::to_string(kDriverAnswerLineLimit) +
                           " bytes without answering the challenge");
        return false;
      }
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        log_driver_refusal("the listener did not answer the challenge in time");
        return false;
      }
      limit_receive(socket, left.count());
      auto room = std::min(sizeof buffer, kDriverAnswerLineLimit - pending.size());
      auto n = ::recv(socket, buffer, static_cast<int>(room), 0);
      if (n <= 0) {
        log_driver_refusal(n == 0 ? "the listener closed the channel without answering the challenge"
                                  : "the listener did not answer the challenge in time");
        return false;
      }
      pending.append(buffer, static_cast<std::size_t>(n));
    }
    auto end = pending.find('\n');
    auto proved = challenge->check(std::string_view(pending).substr(0, end));
    pending.erase(0, end + 1);
    if (!proved) {
      log_driver_refusal("the listener: " + proved.error());
      return false;
    }
    limit_receive(socket, 0);
    return true;
  }

  void read_loop() {
    std::string pending;
    if (!listener_proved_key(pending)) return;
    // The loop runs only once the backend is attached to its application: the first task it
    // runs hands the application over.
    std::promise<AppHandle> attached;
    auto attached_app = attached.get_future();
    backend->post([this, &attached] { attached.set_value(backend->app()->handle()); });
    app = attached_app.get();
    (void)app->with([weak = weak_from_this()](App& a) {
      a.before_end([weak] {
        if (auto self = weak.lock()) self->wait_for_answers();
      });
    });

    char buffer[4096];
    for (;;) {
      for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
        std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        {
          std::lock_guard g(calls_mutex);
          ++calls_in_flight;
        }
        util::spawn_detached("test-driver-call", [self = shared_from_this(), line = std::move(line)]() mutable {
          self->handle(std::move(line));
          std::lock_guard g(self->calls_mutex);
          if (--self->calls_in_flight == 0) self->calls_answered.notify_all();
        });
      }
      auto n = ::recv(socket, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      pending.append(buffer, static_cast<std::size_t>(n));
    }
  }
};

}  // namespace

util::Result<unsigned short> parse_driver_address(std::string_view address) {
  constexpr std::string_view kPrefix = "tcp:127.0.0.1:";
  if (!address.starts_with(kPrefix)) return util::fail("the test driver address must be tcp:127.0.0.1:<port>");
  auto digits = address.substr(kPrefix.size());
  unsigned port = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  if (error != std::errc() || end != digits.data() + digits.size() || port == 0 || port > 65535)
    return util::fail("the test driver port is not a port number");
  return static_cast<unsigned short>(port);
}

util::Result<void> connect_test_driver(HeadlessBackend& backend, std::string_view address,
                                       const std::optional<std::string>& key) {
  auto port = RUVA_TRY(parse_driver_address(address));
  if (!key) {
    log_driver_refusal(std::string("no key in the environment (") + kTestDriverKeyVariable + "); not connecting");
    return {};
  }
  auto challenge = RUVA_TRY(DriverChallenge::make(*key));
  if (!start_sockets()) return util::fail("the socket library could not start");
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(port);
  peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // On the thread that starts the program: the connect is bounded, so a listener that takes no
  // connection holds the start briefly.
  auto s = connect_driver_socket(reinterpret_cast<sockaddr*>(&peer), sizeof peer);
  if (!s) return util::fail("cannot connect to the test driver at port " + std::to_string(port) + ": " + s.error());
  auto channel = std::make_shared<Channel>();
  channel->socket = static_cast<Socket>(*s);
  channel->backend = &backend;
  channel->challenge = std::move(challenge);
  util::spawn_detached("test-driver", [channel] { channel->read_loop(); });
  return {};
}

}  // namespace ruva::fw::headless
