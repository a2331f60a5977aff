#pragma once
// A loopback HTTPS server for tests (cpp-httplib), with a certificate made when it starts
// (subject alternative names 127.0.0.1 and localhost). A client accepts it only when it trusts
// `ca_file()`. Where cpp-httplib has no TLS (the Windows build) it speaks plain HTTP: tls() tells. Routes answer every method on paths that start with their prefix (the longest
// prefix wins); every request is recorded.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace testing_support {

// A socket as the platform's interface names it.
#ifdef _WIN32
using SocketHandle = std::uintptr_t;
#else
using SocketHandle = int;
#endif
inline constexpr SocketHandle kNoSocket = static_cast<SocketHandle>(-1);

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct SeenRequest {
  std::string method;
  std::string target;  // path and query as requested
  std::string path;
  HeaderList headers;
  std::string body;
  // The first value of `name`, ignoring case.
  std::optional<std::string> header(std::string_view name) const;
};

struct Reply {
  int status = 200;
  HeaderList headers;
  std::string body;
  std::string content_type = "application/octet-stream";
  // Streams the body instead (chunked): `write` sends one chunk at once and answers false when
  // the client went away.
  std::function<void(const std::function<bool(std::string_view)>& write)> stream;
};

// A one-shot signal between a test and a route handler; waits are bounded (30 s). Copies share
// one signal: handlers capture the gate by value, because the server may still run a handler
// for a request the client gave up on after the test body has returned.
class Gate {
 public:
  void open() const;
  bool wait() const;

 private:
  struct Signal {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
  };
  std::shared_ptr<Signal> signal_ = std::make_shared<Signal>();
};

class HttpsServer {
 public:
  using Handler = std::function<Reply(const SeenRequest&)>;
  // Plain: unencrypted HTTP on the same loopback port (no certificate is made).
  enum class Transport { Tls, Plain };

  explicit HttpsServer(Transport transport = Transport::Tls);
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  void route(std::string path_prefix, Handler handler);

  int port() const;
  bool tls() const;
  // "https://{host}:{port}{path}" ("http://" when plain)
  std::string url(std::string_view path, std::string_view host = "127.0.0.1") const;
  const std::filesystem::path& ca_file() const;  // empty when plain
  std::vector<SeenRequest> requests() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// A plain-HTTP endpoint on 127.0.0.1 that keeps every request as its bytes arrived (the server
// above hands its routes bodies it already decoded) and answers each with `response`, a whole
// HTTP/1.1 response. Requests are framed by their Content-Length alone, as a plain server reads
// them, so a body that holds a further request counts as two. One connection at a time, read
// until the client closes it: once a request on a later connection is answered, everything sent
// before it has been counted.
class RawHttpEndpoint {
 public:
  struct Request {
    std::string head;  // request line and header lines, up to the blank line
    std::string body;  // the Content-Length bytes after it
  };

  explicit RawHttpEndpoint(std::string response);
  ~RawHttpEndpoint();
  RawHttpEndpoint(const RawHttpEndpoint&) = delete;
  RawHttpEndpoint& operator=(const RawHttpEndpoint&) = delete;

  // "http://127.0.0.1:{port}{path}"
  std::string url(std::string_view path) const;
  std::vector<Request> requests() const;

 private:
  void serve();
  SocketHandle fd_ = kNoSocket;
  int port_ = 0;
  std::string response_;
  mutable std::mutex mutex_;
  std::vector<Request> requests_;
  SocketHandle client_ = kNoSocket;  // the connection being read, under mutex_
  bool stopping_ = false;             // under mutex_
  std::thread thread_;
};

// A TCP port on 127.0.0.1 that takes connections into its backlog and never answers.
class SilentPort {
 public:
  SilentPort();
  ~SilentPort();
  int port() const { return port_; }

 private:
  SocketHandle fd_ = kNoSocket;
  int port_ = 0;
};

}  // namespace testing_support
