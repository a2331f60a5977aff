/*
 * Provides three loopback endpoints that differ in how much HTTP they handle. HttpsServer lets
 * cpp-httplib parse requests on worker threads, records each one, picks a handler by path prefix
 * and turns its Reply into the response. RawHttpEndpoint reads sockets itself on a single thread
 * and frames requests from the raw bytes. SilentPort only listens. The first two share their
 * records with the test under a mutex, and their destructors first wake the serving thread and
 * then join it.
 */
#include "support/https_server.hpp"

#include <httplib.h>  // and the platform's socket headers
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#endif

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <stdexcept>
#include <chrono>
#include <thread>

namespace testing_support {

namespace {

using namespace std::chrono_literals;

std::string lower(std::string_view s) {
  std::string out(s);
  // The cast matters: tolower is undefined for negative values, which a plain char above 0x7f can
  // be.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// What the two socket interfaces name apart.
#ifdef _WIN32
constexpr int kShutdownBoth = SD_BOTH;
constexpr int kNoSignal = 0;
#else
constexpr int kShutdownBoth = SHUT_RDWR;
// Keeps a send to a connection the client has closed from raising SIGPIPE, which would end the
// test process.
constexpr int kNoSignal = MSG_NOSIGNAL;
#endif

#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
[[noreturn]] void fail(const char* what) { throw std::runtime_error(std::string("test certificate: ") + what); }

// A self-signed certificate for 127.0.0.1 and localhost, valid from an hour ago for a day.
std::pair<X509*, EVP_PKEY*> make_certificate() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (!key) fail("no key");
  X509* cert = X509_new();
  // The field counts from zero, so 2 means X.509 version 3, the version that allows the extensions
  // added below.
  X509_set_version(cert, 2);
  // The mask keeps the low 31 bits of the clock, so the serial is not negative and fits a 32-bit
  // long.
  ASN1_INTEGER_set(X509_get_serialNumber(cert),
                   static_cast<long>(std::chrono::system_clock::now().time_since_epoch().count() & 0x7fffffff));
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("ruva test server"), -1,
                             -1, 0);
  // Issuer and subject are the same name, which is what makes the certificate self-signed; the
  // extension context below names it twice for the same reason.
  X509_set_issuer_name(cert, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  // Clients match the host they dialled against the alternative names, so an address missing here
  // fails verification. The CA flag and keyCertSign let the certificate serve as its own trust
  // root.
  for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"},
                            std::pair{NID_basic_constraints, "critical,CA:TRUE"},
                            std::pair{NID_key_usage, "critical,digitalSignature,keyCertSign"}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) fail("no extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }
  // Signing comes last because the signature covers all the fields and extensions set above.
  if (!X509_sign(cert, key, EVP_sha256())) fail("not signed");
  // The caller owns both pointers and has to free them.
  return {cert, key};
}
#endif

// A listening TCP socket on 127.0.0.1 with a port of the system's choice; throws `what` when none.
socket_t listen_on_loopback(int& port, const char* what) {
  socket_t fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof(address);
  // The port in `address` is still 0, which asks bind for a free one; getsockname then writes the
  // chosen port back into the same structure.
  if (fd == INVALID_SOCKET || ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::listen(fd, 16) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    if (fd != INVALID_SOCKET) httplib::detail::close_socket(fd);
    throw std::runtime_error(what);
  }
  port = ntohs(address.sin_port);
  return fd;
}

}  // namespace

std::optional<std::string> SeenRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (lower(n) == lower(name)) return v;
  return std::nullopt;
}

void Gate::open() const {
  {
    std::lock_guard g(signal_->mutex);
    // Set under the mutex so that a waiter cannot miss it between testing the flag and going to
    // sleep. The flag is not reset, so a later wait() returns at once.
    signal_->open = true;
  }
  signal_->opened.notify_all();
}

bool Gate::wait() const {
  std::unique_lock lock(signal_->mutex);
  // The predicate absorbs spurious wake-ups. The result is false when the time ran out with the
  // gate still closed.
  return signal_->opened.wait_for(lock, 30s, [&] { return signal_->open; });
}

struct HttpsServer::Impl {
  std::filesystem::path ca_file;
  std::unique_ptr<httplib::Server> server;
  bool plain = false;
  std::thread thread;
  int port = 0;
  // Guards `routes` and `seen`; the other members are set before the listener thread starts.
  mutable std::mutex mutex;
  std::map<std::string, Handler> routes;
  std::vector<SeenRequest> seen;

  void handle(const httplib::Request& req, httplib::Response& res) {
    SeenRequest request{req.method, req.target, req.path, {}, req.body};
    for (const auto& [n, v] : req.headers) request.headers.emplace_back(n, v);
    Handler handler;
    {
      // Held only to record the request and copy the handler. The handler runs unlocked, so one
      // that blocks on a Gate does not stop other requests or calls to route() and requests().
      std::lock_guard g(mutex);
      // Recorded before the handler runs and before a route is known, so requests that end in a
      // 404 or are still waiting show up too.
      seen.push_back(request);
      std::size_t best = 0;
      for (const auto& [prefix, h] : routes)
        if (req.path.starts_with(prefix) && prefix.size() >= best) {
          best = prefix.size();
          handler = h;
        }
    }
    if (!handler) {
      res.status = 404;
      return;
    }
    Reply reply = handler(request);
    res.status = reply.status;
    for (const auto& [n, v] : reply.headers) res.headers.emplace(n, v);
    if (reply.stream) {
      // The provider is called after this function has returned and `reply` is gone, so it holds
      // its own copy of the stream function.
      res.set_chunked_content_provider(reply.content_type, [stream = reply.stream](size_t, httplib::DataSink& sink) {
        stream([&](std::string_view chunk) { return sink.write(chunk.data(), chunk.size()); });
        // The whole stream runs within one provider call; done() then sends the closing chunk,
        // without which the client would go on waiting.
        sink.done();
        return true;
      });
    } else if (!reply.body.empty()) {
      // Not reached for an empty body, so such a reply carries no content type from here.
      res.set_content(reply.body, reply.content_type.c_str());
    }
  }
};

HttpsServer::HttpsServer(Transport transport) : impl_(std::make_unique<Impl>()) {
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
  impl_->plain = transport == Transport::Plain;
#else
  (void)transport;
  impl_->plain = true;
#endif
  if (impl_->plain) {
    impl_->server = std::make_unique<httplib::Server>();
  } else {
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
    auto [cert, key] = make_certificate();
    static std::atomic<unsigned> made{0};
    // The clock value and the counter together keep the names of servers started in the same
    // process apart.
    impl_->ca_file = std::filesystem::temp_directory_path() /
                     ("ruva-test-ca-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) +
                      "-" + std::to_string(++made) + ".pem");
    FILE* out = std::fopen(impl_->ca_file.string().c_str(), "w");
    if (!out || !PEM_write_X509(out, cert)) fail("not written");
    std::fclose(out);
    impl_->server = std::make_unique<httplib::SSLServer>(cert, key);
    // The server's TLS context keeps its own references, so the ones from make_certificate() are
    // released here.
    X509_free(cert);
    EVP_PKEY_free(key);
#endif
  }
  if (!impl_->server->is_valid()) throw std::runtime_error("the test server is not valid");
  // Enough threads for every parallel stream a test opens.
  impl_->server->new_task_queue = [] { return new httplib::ThreadPool(32); };
  impl_->server->set_tcp_nodelay(true);
  // The server's teardown waits for every connection a client keeps idle (WinHTTP keeps its
  // connections after its handles closed) to time out: one second, not httplib's five, per server.
  impl_->server->set_keep_alive_timeout(1);
  // The raw pointer stays valid for as long as handlers run, because the destructor stops and
  // joins the server before impl_ is destroyed.
  auto handler = [impl = impl_.get()](const httplib::Request& req, httplib::Response& res) { impl->handle(req, res); };
  impl_->server->Get(".*", handler);
  impl_->server->Post(".*", handler);
  impl_->server->Put(".*", handler);
  impl_->server->Patch(".*", handler);
  impl_->server->Delete(".*", handler);
  impl_->server->Options(".*", handler);
  // Binding happens here rather than on the thread, so the port is known, and a failure can be
  // thrown, before the listener starts.
  impl_->port = impl_->server->bind_to_any_port("127.0.0.1");
  if (impl_->port <= 0) throw std::runtime_error("the test server could not bind");
  impl_->thread = std::thread([impl = impl_.get()] { impl->server->listen_after_bind(); });
  // A stop() that comes before the listener runs is lost, and the destructor would then wait
  // on accept() for ever: a server that is torn down at once must have started first.
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!impl_->server->is_running() && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
  if (!impl_->server->is_running()) throw std::runtime_error("the test server did not start listening");
}

HttpsServer::~HttpsServer() {
  // stop() makes listen_after_bind() return, which lets the join finish; only then is the
  // certificate file removed.
  impl_->server->stop();
  impl_->thread.join();
  // The overload with an error code does not throw, so a file that is already gone cannot end the
  // process from this destructor.
  std::error_code ec;
  if (!impl_->ca_file.empty()) std::filesystem::remove(impl_->ca_file, ec);
}

void HttpsServer::route(std::string path_prefix, Handler handler) {
  std::lock_guard g(impl_->mutex);
  // Registering the same prefix again replaces its handler, also while the server is running.
  impl_->routes[std::move(path_prefix)] = std::move(handler);
}

int HttpsServer::port() const { return impl_->port; }

bool HttpsServer::tls() const { return !impl_->plain; }

std::string HttpsServer::url(std::string_view path, std::string_view host) const {
  return (impl_->plain ? "http://" : "https://") + std::string(host) + ":" + std::to_string(impl_->port) + std::string(path);
}

const std::filesystem::path& HttpsServer::ca_file() const { return impl_->ca_file; }

std::vector<SeenRequest> HttpsServer::requests() const {
  std::lock_guard g(impl_->mutex);
  return impl_->seen;
}

RawHttpEndpoint::RawHttpEndpoint(std::string response) : response_(std::move(response)) {
  // The port and the socket must exist before the thread starts, since serve() accepts on fd_ at
  // once.
  fd_ = listen_on_loopback(port_, "no raw HTTP endpoint");
  thread_ = std::thread([this] { serve(); });
}

RawHttpEndpoint::~RawHttpEndpoint() {
  {
    std::lock_guard g(mutex_);
    // Uses the same mutex under which serve() publishes client_. Either the connection is already
    // visible and gets shut down here, or serve() sees stopping_ before it starts reading.
    stopping_ = true;
    // A client that keeps its connection open despite "Connection: close" would hold the read.
    if (client_ != INVALID_SOCKET) ::shutdown(client_, kShutdownBoth);
  }
  // Shutting a listening socket down wakes accept() on Linux but not on Windows; a connection
  // of our own wakes it on both.
  ::shutdown(fd_, kShutdownBoth);
  socket_t wake = ::socket(AF_INET, SOCK_STREAM, 0);
  if (wake != INVALID_SOCKET) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port_));
    (void)::connect(wake, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  }
  // fd_ is closed only after the join; closed earlier, its number could be reused while the thread
  // still accepts on it.
  thread_.join();
  if (wake != INVALID_SOCKET) httplib::detail::close_socket(wake);
  httplib::detail::close_socket(fd_);
}

std::string RawHttpEndpoint::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<RawHttpEndpoint::Request> RawHttpEndpoint::requests() const {
  std::lock_guard g(mutex_);
  return requests_;
}

void RawHttpEndpoint::serve() {
  for (;;) {
    socket_t client = ::accept(fd_, nullptr, nullptr);
    if (client == INVALID_SOCKET) return;
    {
      std::lock_guard g(mutex_);
      // Catches the destructor's wake-up connection, and any client that arrives during the
      // shutdown, before it is read.
      if (stopping_) {
        httplib::detail::close_socket(client);
        return;
      }
      client_ = client;
    }
    // Every request the connection's bytes frame, each answered in turn, until the client closes.
    std::string data;
    char chunk[4096];
    for (;;) {
      // Searched afresh on each pass, because the buffer has either grown by a read or lost an
      // answered request.
      auto head_end = data.find("\r\n\r\n");
      std::size_t length = 0;
      if (head_end != std::string::npos) {
        auto head = lower(data.substr(0, head_end));
        // The match begins at the line break, so the request line itself cannot match; 17 is the
        // length of the searched text. strtoul skips the blank and stops at the line end. Without
        // the header the length stays 0.
        if (auto at = head.find("\r\ncontent-length:"); at != std::string::npos)
          length = std::strtoul(head.c_str() + at + 17, nullptr, 10);
      }
      // The 4 is the blank-line separator. "POST / HTTP/1.1" with "Content-Length: 5" puts
      // head_end at 34, so the request is complete at 34 + 4 + 5 = 43 bytes.
      if (head_end != std::string::npos && data.size() >= head_end + 4 + length) {
        {
          std::lock_guard g(mutex_);
          // Stored before the answer is sent, so a client that has its response finds the request
          // in requests().
          requests_.push_back({data.substr(0, head_end), data.substr(head_end + 4, length)});
        }
        data.erase(0, head_end + 4 + length);
        (void)httplib::detail::send_socket(client, response_.data(), response_.size(), kNoSignal);
        // Looks at the buffer again before reading: a further request that arrived in the same
        // read is answered at once, where a read could block for ever.
        continue;
      }
      auto got = httplib::detail::read_socket(client, chunk, sizeof chunk, 0);
      // Zero means the client closed and a negative value means an error; a partly received
      // request is dropped without being recorded.
      if (got <= 0) break;
      data.append(chunk, static_cast<std::size_t>(got));
    }
    {
      std::lock_guard g(mutex_);
      // Cleared under the lock before the close, so the destructor cannot shut down a descriptor
      // that is already closed or in use elsewhere.
      client_ = INVALID_SOCKET;
    }
    httplib::detail::close_socket(client);
  }
}

SilentPort::SilentPort() {
  // Nothing calls accept(): the system completes the handshake by itself, so a client connects and
  // then waits for an answer until its own timeout.
  fd_ = listen_on_loopback(port_, "no silent port");
}

SilentPort::~SilentPort() {
  if (fd_ != INVALID_SOCKET) httplib::detail::close_socket(fd_);
}

}  // namespace testing_support
