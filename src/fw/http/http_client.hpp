#pragma once
// fw/http: the HTTP client, its platform transports, and the pages' fetch facility over it.
// The program's one HTTP client (libcurl on Linux, WinHTTP on Windows): the pages' fetch facility,
// the updater, the sign-in client and the diagnostics upload all go through it.
//
// - TLS is verified against the system trust store. Tests add a certificate file through
//   HttpClientOptions; nothing can turn verification off.
// - Every transfer of a client is driven from the client's one thread, so no caller waits for the
//   network and a slow stream never delays another.
// - Redirects are followed here, hop by hop, never by the transport: every target URL is checked
//   before any connection, and a hop to another origin carries only the CORS-safelisted headers.
// - Bodies stream in chunks as they arrive; a reader that falls behind pauses its transfer once
//   about kBufferLimit bytes wait for it.
// - Time limits follow util::clock().
// - Failure texts never hold the URL's query or a header value: they may carry keys and the
//   texts reach the log.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.hpp"

namespace ruva::fw {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;
  std::optional<std::vector<std::uint8_t>> body;
  // Redirects followed at most; 0 answers a redirect as received. One more fails the request.
  unsigned max_redirections = 20;
  // Until the connection (TLS included) is up, per hop.
  std::optional<std::chrono::milliseconds> connect_timeout;
  // Until the body has ended, over all hops.
  std::optional<std::chrono::milliseconds> total_timeout;
  // Asked for every URL before it is requested (the first and each redirect target); its
  // failure text ends the request before any connection.
  std::function<util::Result<void>(const std::string& url)> check_url;
};

struct HttpHead {
  int status = 0;
  std::string status_text;
  std::string url;      // the URL that answered, after redirects
  HttpHeaders headers;  // as received, in order
  // The first value of `name`, ignoring case.
  std::optional<std::string> header(std::string_view name) const;
};

using HttpChunk = std::optional<std::vector<std::uint8_t>>;  // nothing: the body has ended

// One request with its redirects. Thread-safe; the handlers run on the client's thread, or at
// once on the caller's when the answer is already there. They must not block.
class HttpTransfer {
 public:
  struct State;
  explicit HttpTransfer(std::shared_ptr<State> state) : state_(std::move(state)) {}

  // Once per transfer: the head of the final response, or the failure.
  void on_head(std::function<void(util::Result<HttpHead>)> handler);
  // The next part of the body (everything that arrived since the last read), nothing at its
  // end, or the failure. One read at a time.
  void read(std::function<void(util::Result<HttpChunk>)> handler);
  // Stops the transfer; a waiting head or read is answered "Request cancelled" at once.
  void cancel();
  // Called once, on the client's thread, when the transfer pauses for a reader that fell behind.
  void on_pause(std::function<void(std::size_t buffered_bytes)> observer);

  // The same, waiting for the answer (never on the event-loop thread).
  util::Result<HttpHead> wait_head();
  util::Result<HttpChunk> wait_read();

 private:
  std::shared_ptr<State> state_;
};

struct HttpClientOptions {
  // PEM certificates trusted in addition to the system store. Only tests set it.
  std::filesystem::path extra_ca_file;
};

class HttpClient {
 public:
  static constexpr std::size_t kBufferLimit = 1u << 20;
  static constexpr unsigned kDefaultMaxRedirections = 20;

  explicit HttpClient(HttpClientOptions options = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Starts the request; nothing waits for the network here.
  std::shared_ptr<HttpTransfer> start(HttpRequest request);

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// A method token, header names and values that cannot change the request's framing: no line
// breaks, and none of the headers the client sets itself (Content-Length, Transfer-Encoding,
// Connection, Upgrade, Host, TE, Trailer, Expect; any case).
util::Result<void> check_request_shape(const HttpRequest& request);

// The standard reason phrase of a status code ("Not Found" for 404); nothing for a code without one.
std::optional<std::string_view> http_reason_phrase(int status);

// "scheme://host:port" with the scheme's default port filled in; nothing for what is no URL.
std::optional<std::string> url_origin(const std::string& url);

}  // namespace ruva::fw
