// The HTTP client's transport on Windows: WinHTTP in its asynchronous mode. WinHTTP's callbacks
// run on its own threads and only hand events over to the client's thread, where every call on a
// hop's handles is made, so a closed hop is never touched again.
#include <windows.h>
#include <wincrypt.h>
#include <winhttp.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <fstream>
#include <sstream>

#include "fw/http/http_transport.hpp"

namespace ruva::fw {

namespace http_detail {

namespace {

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// ---- URLs (RFC 3986), as far as HTTP needs them ----

struct Url {
  std::string scheme;
  std::optional<std::string> authority;  // userinfo@host:port
  std::string path;
  // An optional query or fragment tells "present but empty" from "absent": join() writes the "?"
  // back for "a?" and leaves it out for "a". A relative reference has an empty scheme, which
  // resolve_location() branches on.
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

bool is_scheme(std::string_view s) {
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  return std::ranges::all_of(s, [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; });
}

// Any reference, absolute or relative; nothing for text no URL can hold.
std::optional<Url> split(std::string_view text) {
  // Spaces and control characters, CR and LF among them, end the parse here, so none of them can
  // reach the request target. Bytes above 0x7f pass.
  if (std::ranges::any_of(text, [](unsigned char c) { return c <= 0x20 || c == 0x7f; })) return std::nullopt;
  Url u;
  // A colon counts as the scheme's end only when a valid scheme name stands before it.
  // "host:8080/x" therefore reads as scheme "host" with path "8080/x", which parse_absolute() then
  // turns down for want of an authority.
  if (auto colon = text.find(':'); colon != std::string_view::npos && is_scheme(text.substr(0, colon)) &&
                                   colon < text.find_first_of("/?#")) {
    u.scheme = lower(std::string(text.substr(0, colon)));
    text.remove_prefix(colon + 1);
  }
  if (auto hash = text.find('#'); hash != std::string_view::npos) {
    u.fragment = std::string(text.substr(hash + 1));
    text = text.substr(0, hash);
  }
  if (auto question = text.find('?'); question != std::string_view::npos) {
    u.query = std::string(text.substr(question + 1));
    text = text.substr(0, question);
  }
  if (text.starts_with("//")) {
    text.remove_prefix(2);
    auto slash = text.find('/');
    u.authority = std::string(text.substr(0, slash));
    text = slash == std::string_view::npos ? std::string_view() : text.substr(slash);
  }
  u.path = std::string(text);
  return u;
}

struct Authority {
  std::string host;  // lowercase; an IPv6 address keeps its brackets
  std::optional<std::uint16_t> port;
};

std::optional<Authority> split_authority(std::string_view authority) {
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  Authority a;
  std::string_view port;
  // The colons of an IPv6 address stand inside the brackets, so the port is looked for only after
  // "]": "[::1]:443" gives host "[::1]" and rest ":443". Anything else after the bracket is
  // refused.
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    a.host = std::string(authority.substr(0, close + 1));
    auto rest = authority.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(':')) return std::nullopt;
    if (!rest.empty()) port = rest.substr(1);
  } else {
    // The first colon ends the host, so an IPv6 address without brackets, such as "::1", leaves an
    // empty host and fails the check below.
    auto colon = authority.find(':');
    a.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (a.host.empty()) return std::nullopt;
  a.host = lower(a.host);
  if (!port.empty()) {
    unsigned value = 0;
    // The number must use up the whole text and fit 16 bits: "80a" stops early and "70000" is too
    // large, and both make the entire authority invalid.
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (ec != std::errc() || end != port.data() + port.size() || value > 65535) return std::nullopt;
    a.port = static_cast<std::uint16_t>(value);
  }
  return a;
}

std::optional<std::uint16_t> default_port(const std::string& scheme) {
  if (scheme == "http") return 80;
  if (scheme == "https") return 443;
  return std::nullopt;
}

// An absolute URL with a host; nothing otherwise.
std::optional<Url> parse_absolute(std::string_view text) {
  auto u = split(text);
  // The authority is parsed here only to prove that it can be. That is why open() and url_origin()
  // may use the result of split_authority() without checking it again.
  if (!u || u->scheme.empty() || !u->authority || !split_authority(*u->authority)) return std::nullopt;
  return u;
}

// Moves the path segment by segment from `in` to `out`, as RFC 3986 lays down. For "/a/b/../c",
// `out` grows to "/a/b", "/.." takes "/b" off again, and "/c" is added, giving "/a/c".
std::string remove_dot_segments(std::string_view in) {
  std::string out;
  while (!in.empty()) {
    if (in.starts_with("../")) {
      in.remove_prefix(3);
    } else if (in.starts_with("./")) {
      in.remove_prefix(2);
    } else if (in.starts_with("/./")) {
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../") || in == "/..") {
      in = in.size() == 3 ? std::string_view("/") : in.substr(3);
      // Takes the last segment off `out` together with its slash. At the root there is nothing to
      // take, so "/../x" simply becomes "/x" and a path cannot climb above its host.
      auto slash = out.rfind('/');
      out.erase(slash == std::string::npos ? 0 : slash);
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      // The search starts at 1 so that the segment keeps its leading slash. A search from 0 would
      // find that same slash and move nothing, and the loop would not end.
      auto next = in.find('/', 1);
      out.append(in.substr(0, next));
      in = next == std::string_view::npos ? std::string_view() : in.substr(next);
    }
  }
  return out;
}

std::string join(const Url& u) {
  std::string out = u.scheme + ":";
  if (u.authority) out += "//" + *u.authority;
  out += u.authority && u.path.empty() ? "/" : u.path;
  if (u.query) out += "?" + *u.query;
  if (u.fragment) out += "#" + *u.fragment;
  return out;
}

// ---- text ----

std::wstring widen(std::string_view text) {
  // The Windows call treats a length of zero as an error, so empty text returns early. Otherwise
  // the first call measures and the second fills; with an explicit length no terminator is
  // counted. narrow() works the same way in the other direction.
  if (text.empty()) return {};
  int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  int size =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

std::string error_detail(DWORD error) {
  // Every certificate error gets the same words, since the caller can do nothing different about
  // them. Codes not listed keep their number in the text.
  switch (error) {
    case ERROR_WINHTTP_CANNOT_CONNECT: return "could not connect to the server (connection refused)";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: return "could not resolve the host name";
    case ERROR_WINHTTP_CONNECTION_ERROR: return "the connection was reset";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: return "the server's response could not be read";
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR: return "the server certificate could not be verified";
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
    case ERROR_WINHTTP_INVALID_URL: return "unsupported URL";
    case ERROR_NOT_ENOUGH_MEMORY: return "out of memory";
    default: return "WinHTTP error " + std::to_string(error);
  }
}

// ---- certificates that tests add ----

}  // namespace

// Certificates a test adds to the system's; shared by the hops that may still check against them.
// Outside the anonymous namespace, since a hop (declared in the header) holds them.
struct AddedCertificates {
  std::vector<PCCERT_CONTEXT> list;
  AddedCertificates() = default;
  // The list owns one reference to each certificate context, and a copy would free them twice.
  // Hops share the whole object through a shared_ptr instead.
  AddedCertificates(const AddedCertificates&) = delete;
  AddedCertificates& operator=(const AddedCertificates&) = delete;
  ~AddedCertificates() {
    for (auto cert : list) CertFreeCertificateContext(cert);
  }
};

namespace {

// The certificates of a PEM file.
std::shared_ptr<const AddedCertificates> read_certificates(const std::filesystem::path& file) {
  auto certificates = std::make_shared<AddedCertificates>();
  auto& out = certificates->list;
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  // A file that cannot be read yields an empty list, not a null pointer. The hop then still checks
  // against it, and issued_by() finds no match, so https requests fail instead of falling back to
  // the system's store.
  text << in.rdbuf();
  std::string pem = text.str();
  constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
  constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
  for (std::size_t at = pem.find(kBegin); at != std::string::npos; at = pem.find(kBegin, at)) {
    auto end = pem.find(kEnd, at);
    if (end == std::string::npos) break;
    end += kEnd.size();
    std::string block = pem.substr(at, end - at);
    // Moves past this block before anything can `continue`; otherwise a block that does not decode
    // would be found again forever.
    at = end;
    DWORD size = 0;
    // The first call only asks for the decoded size and the second decodes. A block that fails
    // either is skipped, and the remaining ones still count.
    if (!CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER, nullptr,
                              &size, nullptr, nullptr))
      continue;
    std::vector<BYTE> der(size);
    if (!CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER, der.data(),
                              &size, nullptr, nullptr))
      continue;
    if (auto cert = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), size)) out.push_back(cert);
  }
  return certificates;
}

// Whether `server` is one of `trusted` or signed by one of them, and valid today. WinHTTP still
// checks the host name; this stands in only for the system store's "known issuer".
bool issued_by(PCCERT_CONTEXT server, const AddedCertificates& trusted) {
  // A null time means now, and zero means within the validity period. An expired server
  // certificate fails even when it is itself in the list.
  if (CertVerifyTimeValidity(nullptr, server->pCertInfo) != 0) return false;
  for (auto ca : trusted.list) {
    if (CertCompareCertificate(X509_ASN_ENCODING, server->pCertInfo, ca->pCertInfo)) return true;
    // The cheap name comparison picks candidates, and the signature below decides. Only one step
    // is followed: a server certificate signed by an intermediate needs that intermediate in the
    // list, not just its root.
    if (!CertCompareCertificateName(X509_ASN_ENCODING, &server->pCertInfo->Issuer, &ca->pCertInfo->Subject)) continue;
    if (CertVerifyTimeValidity(nullptr, ca->pCertInfo) != 0) continue;
    if (CryptVerifyCertificateSignatureEx(0, X509_ASN_ENCODING, CRYPT_VERIFY_CERT_SIGN_SUBJECT_CERT,
                                          const_cast<CERT_CONTEXT*>(server), CRYPT_VERIFY_CERT_SIGN_ISSUER_CERT,
                                          const_cast<CERT_CONTEXT*>(ca), 0, nullptr))
      return true;
  }
  return false;
}

}  // namespace

// ---- hops ----

// Where WinHTTP's threads hand events to; cut when the transport goes.
struct Link {
  // Held by later() for the whole of its post and by the transport's destructor while it clears
  // `client`. Once the destructor has the mutex, no WinHTTP thread is still posting and no later
  // one will start.
  std::mutex mutex;
  HttpClient::Impl* client = nullptr;
};

// Undoes a gzip or deflate content coding as the body streams in. WinHTTP's own decoding is not
// everywhere (Wine has none), so the client asks for these two and decodes them itself.
class Decoder {
 public:
  // 15 + 32: a gzip or a zlib header ("deflate"), told apart by their first bytes.
  Decoder() { ok_ = inflateInit2(&z_, 15 + 32) == Z_OK; }
  ~Decoder() {
    if (ok_) inflateEnd(&z_);
  }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // The decoded bytes of `in`; nothing when it is not what the coding says.
  std::optional<std::vector<std::uint8_t>> feed(const std::uint8_t* in, std::size_t size) {
    std::vector<std::uint8_t> out;
    if (!ok_) return std::nullopt;
    // The cast only satisfies zlib's non-const field; inflate() does not write to its input.
    z_.next_in = const_cast<Bytef*>(in);
    z_.avail_in = static_cast<uInt>(size);
    std::uint8_t chunk[16 * 1024];
    // One input can decode to far more than one chunk, so the loop goes round until the input is
    // used up or the stream ends. Bytes after the end of the stream are ignored, in this call and
    // in later ones.
    while (z_.avail_in > 0 && !ended_) {
      z_.next_out = chunk;
      z_.avail_out = sizeof chunk;
      int rc = inflate(&z_, Z_NO_FLUSH);
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return std::nullopt;
      out.insert(out.end(), chunk, chunk + (sizeof chunk - z_.avail_out));
      ended_ = rc == Z_STREAM_END;
      // Z_BUF_ERROR means no progress was possible, which is not corruption. When nothing was
      // written either, another round would change nothing, so the loop stops here instead of
      // spinning.
      if (rc == Z_BUF_ERROR && z_.avail_out == sizeof chunk) break;
    }
    return out;
  }

 private:
  z_stream z_{};
  bool ok_ = false;
  bool ended_ = false;
};

// One request and its response on WinHTTP's handles. WinHTTP knows the hop only as a raw pointer,
// so `self` keeps it alive on purpose as a cycle. Closing the request handle is what breaks that
// cycle, so each path that sets `self` must end in that close.
struct Hop {
  std::shared_ptr<Link> link;
  std::shared_ptr<HttpTransfer::State> state;
  std::shared_ptr<Hop> self;  // WinHTTP's hold, until the request handle closes
  std::shared_ptr<const AddedCertificates> check_against;  // set: the server must be one of these or theirs
  HINTERNET connection = nullptr;
  HINTERNET request = nullptr;
  // Two threads may want to close the request handle. Whoever turns this from false to true by
  // exchange() does it, so the handle is closed exactly once.
  std::atomic<bool> request_closed = false;  // by the client's thread or by a failed certificate check
  bool closed = false;      // the client's thread only
  bool paused = false;      // `pending` waits for the reader
  // WinHTTP reads the request body from here after WinHttpSendRequest has returned, so it must
  // stay unchanged while the request is being sent.
  std::vector<std::uint8_t> body;
  // Written by WinHTTP between WinHttpReadData and its READ_COMPLETE. It is resized only when no
  // read is under way, since resizing could move the memory.
  std::vector<std::uint8_t> buffer;   // what WinHTTP reads into
  std::vector<std::uint8_t> pending;  // read (and decoded), not yet taken
  std::unique_ptr<Decoder> decoder;   // the response's content coding, when it has one
  std::atomic<bool> untrusted = false;  // an added certificate did not vouch for the server
};

namespace {

class WinHttpTransport final : public Transport {
 public:
  WinHttpTransport(HttpClient::Impl& client, const HttpClientOptions& options) : link_(std::make_shared<Link>()) {
    link_->client = &client;
    // Once a file is named, `extra_ca_` is set, whatever the file holds, and every https hop takes
    // the stricter check.
    if (!options.extra_ca_file.empty()) extra_ca_ = read_certificates(options.extra_ca_file);
    // The system's proxy settings, as the Linux client takes them from its environment.
    session_ = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                           WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
    // Where the automatic proxy type is not supported the first call fails, and the older default
    // type is tried.
    if (!session_)
      session_ = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                             WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
    // The constructor does not fail without a session; open() reports it for each request instead.
    if (!session_) return;
    // The client keeps its own deadlines (util::clock()); WinHTTP's would end slow streams.
    WinHttpSetTimeouts(session_, 0, 0, 0, 0);
    // Handles opened from the session later inherit this callback, so it is set before open() can
    // create any.
    WinHttpSetStatusCallback(session_, &WinHttpTransport::on_status, WINHTTP_CALLBACK_FLAG_ALL_NOTIFICATIONS, 0);
  }

  ~WinHttpTransport() override {
    {
      // The link is cut before the session closes, so callbacks that closing sets off find no
      // client and post nothing to one that is being destroyed.
      std::lock_guard g(link_->mutex);
      link_->client = nullptr;
    }
    if (session_) WinHttpCloseHandle(session_);
  }

  util::Result<void> open(const std::shared_ptr<HttpTransfer::State>& s) override;
  void close(HttpTransfer::State& s) override;
  void resume(HttpTransfer::State& s) override;
  // Only waits, since WinHTTP does the network work on its own threads. `wake_` remembers a wake()
  // that came before the wait, so that call returns at once; several wakes in between count as
  // one.
  void perform_and_wait(std::chrono::milliseconds at_most) override {
    std::unique_lock lock(mutex_);
    woken_.wait_for(lock, at_most, [&] { return wake_; });
    wake_ = false;
  }
  void wake() override {
    {
      std::lock_guard g(mutex_);
      wake_ = true;
    }
    woken_.notify_all();
  }

 private:
  static void CALLBACK on_status(HINTERNET handle, DWORD_PTR context, DWORD status, void* info, DWORD length);
  // Runs `step` on the client's thread while the hop is still the transfer's.
  static void later(const std::shared_ptr<Hop>& hop, std::function<void(HttpClient::Impl&, Hop&)> step);
  static void ask_for_data(HttpClient::Impl& client, Hop& hop);
  static void offer(HttpClient::Impl& client, Hop& hop);
  static void failed(HttpClient::Impl& client, Hop& hop, std::string text);

  std::shared_ptr<Link> link_;
  HINTERNET session_ = nullptr;
  std::shared_ptr<const AddedCertificates> extra_ca_;
  std::mutex mutex_;
  std::condition_variable woken_;
  bool wake_ = false;
};

util::Result<void> WinHttpTransport::open(const std::shared_ptr<HttpTransfer::State>& s) {
  auto& r = s->request;
  auto url = parse_absolute(r.url);
  if (!url) return util::fail("error sending request: the URL could not be read");
  if (url->scheme != "http" && url->scheme != "https")
    return util::fail("error sending request: unsupported protocol " + url->scheme);
  if (!session_) return util::fail("error sending request: WinHTTP is not available");
  auto authority = split_authority(*url->authority);
  bool secure = url->scheme == "https";
  auto host = authority->host;
  // "[::1]" becomes "::1": the brackets belong to URL syntax, not to the address.
  if (host.starts_with('[')) host = host.substr(1, host.size() - 2);
  // Reading default_port() unchecked is right only because any scheme but http and https was
  // turned away above.
  auto port = authority->port.value_or(*default_port(url->scheme));
  std::string target = url->path.empty() ? "/" : url->path;
  if (url->query) target += "?" + *url->query;

  auto hop = std::make_shared<Hop>();
  hop->link = link_;
  hop->state = s;
  if (secure) hop->check_against = extra_ca_;
  if (r.body) hop->body = *r.body;
  hop->connection = WinHttpConnect(session_, widen(host).c_str(), port, 0);
  if (!hop->connection) return util::fail(sending_failure(error_detail(GetLastError()), "", r));
  hop->request = WinHttpOpenRequest(hop->connection, widen(r.method).c_str(), widen(target).c_str(), nullptr,
                                    WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                    (secure ? WINHTTP_FLAG_SECURE : 0) | WINHTTP_FLAG_ESCAPE_DISABLE);
  if (!hop->request) {
    // The error is read before the handles are closed, because WinHttpCloseHandle may overwrite
    // it.
    auto error = GetLastError();
    WinHttpCloseHandle(hop->connection);
    return util::fail(sending_failure(error_detail(error), "", r));
  }
  // Redirects are the client's, hop by hop; no cookie or sign-in of WinHTTP's own rides along.
  DWORD features = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_AUTHENTICATION;
  WinHttpSetOption(hop->request, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features);
  if (hop->check_against) {
    // Tests only: the added certificates stand in for the system store, and on_status checks
    // the server against them before any byte of the request is sent.
    DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
    WinHttpSetOption(hop->request, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags);
  }
  std::wstring headers;
  bool asks_encoding = false;
  for (const auto& [name, value] : r.headers) {
    headers += widen(name) + L": " + widen(value) + L"\r\n";
    asks_encoding = asks_encoding || lower(name) == "accept-encoding";
  }
  // Asks only for the codings that Decoder undoes, and only when the caller has not chosen for
  // itself.
  if (!asks_encoding) headers += L"Accept-Encoding: gzip, deflate\r\n";
  if (!headers.empty() &&
      !WinHttpAddRequestHeaders(hop->request, headers.c_str(), static_cast<DWORD>(-1L), WINHTTP_ADDREQ_FLAG_ADD)) {
    auto error = GetLastError();
    // No context is set yet, so on_status() ignores this close and the local shared_ptr frees the
    // hop on return.
    WinHttpCloseHandle(hop->request);
    WinHttpCloseHandle(hop->connection);
    return util::fail(sending_failure(error_detail(error), "", r));
  }

  auto context = reinterpret_cast<DWORD_PTR>(hop.get());
  WinHttpSetOption(hop->request, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context);
  // From here on the hop lives until the request handle's closing callback. This must come before
  // the send, because callbacks may arrive on another thread before WinHttpSendRequest returns,
  // and on_status() drops events of a hop without `self`.
  hop->self = hop;
  s->hop = hop;
  auto size = static_cast<DWORD>(hop->body.size());
  if (!WinHttpSendRequest(hop->request, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                          hop->body.empty() ? WINHTTP_NO_REQUEST_DATA : hop->body.data(), size, size, context)) {
    auto error = GetLastError();
    // close() needs `s->hop` and so runs before the reset. The hop itself goes later, when the
    // closing callback releases `self`.
    close(*s);
    s->hop.reset();
    return util::fail(sending_failure(error_detail(error), "", r));
  }
  return {};
}

void WinHttpTransport::close(HttpTransfer::State& s) {
  auto& hop = *s.hop;
  if (hop.closed) return;
  hop.closed = true;
  // After a failed certificate check the request handle is already closed, and only the connection
  // is left to close. `closed` also makes later() drop steps that are still queued.
  if (!hop.request_closed.exchange(true)) WinHttpCloseHandle(hop.request);
  WinHttpCloseHandle(hop.connection);
}

void WinHttpTransport::resume(HttpTransfer::State& s) {
  auto& hop = *s.hop;
  // Only a paused hop has bytes waiting in `pending`. On any other hop a read is already under
  // way, and a second offer would ask WinHTTP for data twice.
  if (hop.closed || !hop.paused) return;
  hop.paused = false;
  if (auto client = link_->client) offer(*client, hop);
}

void WinHttpTransport::later(const std::shared_ptr<Hop>& hop, std::function<void(HttpClient::Impl&, Hop&)> step) {
  std::lock_guard g(hop->link->mutex);
  auto client = hop->link->client;
  if (!client) return;
  // The step holds the hop, so it is still there when the step runs. By then the hop may be
  // closed, or a redirect may have given the transfer a new one; in both cases the step is
  // dropped, so no closed handle is used.
  client->post([client, hop, step = std::move(step)] {
    if (hop->closed || hop->state->hop != hop) return;
    step(*client, *hop);
  });
}

void WinHttpTransport::failed(HttpClient::Impl& client, Hop& hop, std::string text) {
  auto state = hop.state;
  client.hop_ended(state, std::move(text));
}

void WinHttpTransport::ask_for_data(HttpClient::Impl& client, Hop& hop) {
  // The body comes in a circle: this query, DATA_AVAILABLE, WinHttpReadData, READ_COMPLETE,
  // offer(), and back here. Each step starts the next, so just one operation is under way at a
  // time. The null pointer is right in asynchronous mode, where the count comes with the callback.
  if (!WinHttpQueryDataAvailable(hop.request, nullptr))
    failed(client, hop, sending_failure(error_detail(GetLastError()), "", hop.state->request));
}

// Hands what was read to the client; on a pause it stays in `buffer` until resume().
void WinHttpTransport::offer(HttpClient::Impl& client, Hop& hop) {
  auto state = hop.state;
  // Decoding can yield nothing yet, for instance when only part of a gzip header has come. That
  // counts as taken, so the circle goes on without handing over an empty piece.
  auto verdict = hop.pending.empty() ? BodyVerdict::Taken
                                     : HttpClient::Impl::body(*state, hop.pending.data(), hop.pending.size());
  switch (verdict) {
    case BodyVerdict::Taken:
      hop.pending.clear();
      return ask_for_data(client, hop);
    // Not asking for more is what holds the server back. The bytes stay in `pending`, and resume()
    // offers the same ones again.
    case BodyVerdict::Pause: hop.paused = true; return;
    case BodyVerdict::Stop: return client.hop_ended(state, std::nullopt);
  }
}

void CALLBACK WinHttpTransport::on_status(HINTERNET, DWORD_PTR context, DWORD status, void* info, DWORD length) {
  auto* raw = reinterpret_cast<Hop*>(context);
  if (!raw) return;
  // Moving `self` into a local ends WinHTTP's hold. The hop is destroyed on return unless the
  // transfer or a queued step still has it.
  if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
    // The request handle's last word (the connection's carries no context).
    auto hop = std::move(raw->self);
    return;
  }
  // A copy of its own keeps the hop alive to the end of this callback.
  auto hop = raw->self;
  if (!hop) return;
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDING_REQUEST: {
      // The connection, TLS included, is up; nothing of the request has left yet.
      if (hop->check_against) {
        PCCERT_CONTEXT cert = nullptr;
        DWORD size = sizeof cert;
        bool trusted = WinHttpQueryOption(hop->request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &cert, &size) && cert &&
                       issued_by(cert, *hop->check_against);
        // The query hands out a reference that the caller must free, whether or not the
        // certificate passed.
        if (cert) CertFreeCertificateContext(cert);
        if (!trusted) {
          // Closed here, so the request never leaves for a server nobody vouched for.
          hop->untrusted = true;
          if (!hop->request_closed.exchange(true)) WinHttpCloseHandle(hop->request);
          later(hop, [](HttpClient::Impl& client, Hop& h) {
            failed(client, h, sending_failure("the server certificate is not trusted", "", h.state->request));
          });
          return;
        }
      }
      later(hop, [](HttpClient::Impl&, Hop& h) { HttpClient::Impl::connected(*h.state); });
      return;
    }
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
      later(hop, [](HttpClient::Impl& client, Hop& h) {
        if (h.untrusted) return;
        if (!WinHttpReceiveResponse(h.request, nullptr))
          failed(client, h, sending_failure(error_detail(GetLastError()), "", h.state->request));
      });
      return;
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      later(hop, [](HttpClient::Impl& client, Hop& h) {
        DWORD size = 0;
        // The first call is meant to fail: with no buffer it only writes the size needed, in
        // bytes. 100 bytes make a buffer of 51 wide characters, and after the second call `size`
        // no longer counts the terminator.
        WinHttpQueryHeaders(h.request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size,
                            WINHTTP_NO_HEADER_INDEX);
        std::wstring raw_headers(size / sizeof(wchar_t) + 1, L'\0');
        if (!WinHttpQueryHeaders(h.request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                                 raw_headers.data(), &size, WINHTTP_NO_HEADER_INDEX))
          return failed(client, h, sending_failure(error_detail(GetLastError()), "", h.state->request));
        raw_headers.resize(size / sizeof(wchar_t));
        auto text = narrow(raw_headers);
        auto state = h.state;
        std::string_view rest = text;
        bool want_body = true;
        while (!rest.empty() && want_body) {
          auto end = rest.find("\r\n");
          auto line = rest.substr(0, end);
          rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
          if (line.empty()) break;
          want_body = HttpClient::Impl::head_line(*state, line);
        }
        // The loop stops at the blank line without passing it on, so the end of the head is told
        // here, once. A false from head_line(), at any line, ends the hop without reading the
        // body.
        if (want_body) want_body = HttpClient::Impl::head_line(*state, "");
        if (!want_body) return client.hop_ended(state, std::nullopt);
        std::string coding;
        // Chosen before the first byte is asked for, so the decoder sees the body from its start.
        // Any coding not named here goes to the reader as it came.
        for (const auto& [name, value] : state->headers)
          if (lower(name) == "content-encoding") coding = lower(value);
        if (coding == "gzip" || coding == "x-gzip" || coding == "deflate") h.decoder = std::make_unique<Decoder>();
        ask_for_data(client, h);
      });
      return;
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE: {
      DWORD available = length >= sizeof(DWORD) ? *static_cast<DWORD*>(info) : 0;
      later(hop, [available](HttpClient::Impl& client, Hop& h) {
        if (available == 0) return client.hop_ended(h.state, std::nullopt);
        // With 50000 bytes available this reads 16384; the next query reports what is left.
        h.buffer.resize(std::min<DWORD>(available, 16 * 1024));  // as libcurl hands bodies over
        if (!WinHttpReadData(h.request, h.buffer.data(), static_cast<DWORD>(h.buffer.size()), nullptr))
          failed(client, h, sending_failure(error_detail(GetLastError()), "", h.state->request));
      });
      return;
    }
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      later(hop, [length](HttpClient::Impl& client, Hop& h) {
        if (length == 0) return client.hop_ended(h.state, std::nullopt);
        if (!h.decoder) {
          // A read may bring less than was asked for, so `length` counts and not the buffer's
          // size.
          h.pending.assign(h.buffer.begin(), h.buffer.begin() + length);
        } else if (auto decoded = h.decoder->feed(h.buffer.data(), length)) {
          h.pending = std::move(*decoded);
        } else {
          return failed(client, h, sending_failure("the response body could not be decoded", "", h.state->request));
        }
        offer(client, h);
      });
      return;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR: {
      // Copied now, because WinHTTP's result is valid only during the callback and the step runs
      // later.
      auto error = static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError;
      later(hop, [error](HttpClient::Impl& client, Hop& h) {
        // Comes from closing the handle on this side, and whoever closed it reports the reason.
        if (error == ERROR_WINHTTP_OPERATION_CANCELLED) return;
        if (error == ERROR_WINHTTP_TIMEOUT) return failed(client, h, kTimedOut);
        failed(client, h, sending_failure(error_detail(error), "", h.state->request));
      });
      return;
    }
    default: return;
  }
}

}  // namespace

std::unique_ptr<Transport> make_transport(HttpClient::Impl& client, const HttpClientOptions& options) {
  return std::make_unique<WinHttpTransport>(client, options);
}

std::optional<std::string> resolve_location(const std::string& base, const std::string& location) {
  auto b = parse_absolute(base);
  auto r = split(location);
  if (!b || !r) return std::nullopt;
  Url t;
  if (!r->scheme.empty()) {
    t = *r;
    t.path = remove_dot_segments(r->path);
  } else if (r->authority) {
    t = *r;
    t.scheme = b->scheme;
    t.path = remove_dot_segments(r->path);
  } else {
    t.scheme = b->scheme;
    t.authority = b->authority;
    if (r->path.empty()) {
      t.path = b->path;
      // Without a path the base's path stays, and its query too unless the reference has one: "#f"
      // keeps "?x", while "?p=2" replaces it.
      t.query = r->query ? r->query : b->query;
    } else {
      if (r->path.starts_with('/')) {
        t.path = remove_dot_segments(r->path);
      } else {
        // Everything after the base path's last slash is replaced: "/a/b" with "c" gives "/a/c". A
        // base without a path counts as "/".
        auto merged = b->path.empty() ? "/" + r->path : b->path.substr(0, b->path.rfind('/') + 1) + r->path;
        t.path = remove_dot_segments(merged);
      }
      t.query = r->query;
    }
    t.fragment = r->fragment;
  }
  // The result must be something that can be requested: "mailto:x" resolves, but has no host and
  // gives nothing.
  if (!parse_absolute(join(t))) return std::nullopt;
  return join(t);
}

}  // namespace http_detail

std::optional<std::string> url_origin(const std::string& url) {
  auto u = http_detail::parse_absolute(url);
  if (!u) return std::nullopt;
  auto authority = http_detail::split_authority(*u->authority);
  auto port = authority->port ? authority->port : http_detail::default_port(u->scheme);
  if (!port) return std::nullopt;
  return u->scheme + "://" + authority->host + ":" + std::to_string(*port);
}

}  // namespace ruva::fw
