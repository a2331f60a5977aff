// The HTTP client's transport on Linux: libcurl, every hop an easy handle on one multi handle.
#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cctype>
#include <map>
#include <mutex>

#include "fw/http/http_transport.hpp"

namespace ruva::fw {

namespace http_detail {

// Curl's callbacks get a raw pointer to this struct, and curl writes into errbuf and reads
// header_list without copying either, so it has to outlive the easy handle. State owns the hop
// through State::hop, so the way back is a plain pointer; a shared one would form a cycle.
struct Hop {
  HttpTransfer::State* state = nullptr;  // alive while the hop is in hops_
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  char errbuf[CURL_ERROR_SIZE] = {};

  HttpTransfer::State& transfer() const { return *state; }
};

namespace {

struct UrlHandle {
  CURLU* url = curl_url();
  ~UrlHandle() { curl_url_cleanup(url); }
  // Copies the part and frees curl's string; a part the URL does not have comes back as nothing.
  std::optional<std::string> get(CURLUPart part, unsigned flags = 0) const {
    char* text = nullptr;
    if (curl_url_get(url, part, &text, flags) != CURLUE_OK) return std::nullopt;
    std::string out(text);
    curl_free(text);
    return out;
  }
};

std::string lower(std::string s) {
  // The cast matters: tolower is undefined for a negative char.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A timeout reported by curl gets the shared text without any detail; everything else passes
// through sending_failure, since errbuf may quote the request.
std::string failure_text(CURLcode code, const Hop& hop, const HttpRequest& request) {
  if (code == CURLE_OPERATION_TIMEDOUT) return kTimedOut;
  return sending_failure(hop.errbuf, curl_easy_strerror(code), request);
}

class CurlTransport final : public Transport {
 public:
  CurlTransport(HttpClient::Impl& client, const HttpClientOptions& options)
      : client_(client), extra_ca_(options.extra_ca_file.string()) {
    // Curl's global setup has to precede the first handle and is needed once per process, however
    // many clients are built.
    static std::once_flag global;
    std::call_once(global, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    multi_ = curl_multi_init();
  }
  ~CurlTransport() override { curl_multi_cleanup(multi_); }

  util::Result<void> open(const std::shared_ptr<HttpTransfer::State>& s) override;
  void close(HttpTransfer::State& s) override;
  void resume(HttpTransfer::State& s) override {
    // Curl may call on_body with the held bytes before this returns, so the reader's buffer must
    // already have room.
    if (s.hop) curl_easy_pause(s.hop->easy, CURLPAUSE_CONT);
  }
  void perform_and_wait(std::chrono::milliseconds at_most) override;
  // The one multi call curl allows from another thread while the client's thread polls. A wakeup
  // sent between two polls is kept and ends the next one.
  void wake() override { curl_multi_wakeup(multi_); }

 private:
  static size_t on_header(char* data, size_t size, size_t count, void* user);
  static size_t on_body(char* data, size_t size, size_t count, void* user);
  static int on_connected(void* user, char*, char*, int, int);
  static CURLcode on_ssl_context(CURL*, void* ssl_ctx, void* user);

  HttpClient::Impl& client_;
  std::string extra_ca_;  // options.extra_ca_file as text, alive for curl's callback
  CURLM* multi_ = nullptr;
  // Finds the transfer of a finished easy handle and keeps its State alive while curl holds raw
  // pointers into it.
  std::map<CURL*, std::shared_ptr<HttpTransfer::State>> hops_;
};

util::Result<void> CurlTransport::open(const std::shared_ptr<HttpTransfer::State>& s) {
  auto hop = std::make_shared<Hop>();
  hop->state = s.get();
  CURL* easy = curl_easy_init();
  if (!easy) return util::fail("error sending request: out of memory");
  hop->easy = easy;
  auto& r = s->request;
  Hop* user = hop.get();

  curl_easy_setopt(easy, CURLOPT_URL, r.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  // Keeps curl from using signals for timeouts, which is unsafe with several threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  // 2 demands that the certificate names the host; the peer check alone accepts any validly signed
  // certificate.
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!extra_ca_.empty()) {
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &CurlTransport::on_ssl_context);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, &extra_ca_);
  }
  curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");  // every encoding curl decodes
  // Otherwise a proxy's answer to CONNECT would reach head_line as if it were the server's
  // response head.
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, hop->errbuf);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &CurlTransport::on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, user);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CurlTransport::on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, user);
  // Runs once the connection, TLS included, is up and before the request is sent; a reused
  // connection triggers it too.
  curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &CurlTransport::on_connected);
  curl_easy_setopt(easy, CURLOPT_PREREQDATA, user);

  curl_slist* list = nullptr;
  // Curl reads "Name:" with nothing behind it as an order to drop that header, so an empty value
  // is written "Name;", which sends "Name:". The two entries added below use the dropping form on
  // purpose.
  for (const auto& [name, value] : r.headers)
    list = curl_slist_append(list, (value.empty() ? name + ";" : name + ": " + value).c_str());
  // No waiting for "100 Continue", and no form type that the caller did not ask for.
  list = curl_slist_append(list, "Expect:");
  bool has_type = false;
  for (const auto& [name, value] : r.headers) has_type = has_type || lower(name) == "content-type";
  if (r.body && !has_type) list = curl_slist_append(list, "Content-Type:");
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);
  // Curl keeps only the pointer to the list, so it is freed in close and not here.
  hop->header_list = list;

  static const char kNoBody[] = "";
  if (r.method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (r.body || r.method == "POST") {
    // An empty vector may have a null data(), and null POSTFIELDS would make curl fetch the body
    // from its read callback; kNoBody gives it a valid pointer instead.
    const auto* bytes = r.body && !r.body->empty() ? reinterpret_cast<const char*>(r.body->data()) : kNoBody;
    // The explicit size lets the body contain zero bytes. Curl does not copy the bytes, so the
    // request's body must stay unchanged until the hop is closed.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body ? r.body->size() : 0));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, bytes);
    // POSTFIELDS has already selected a POST; this replaces only the method word, so a PUT with 5
    // bytes goes out as PUT with Content-Length 5.
    if (r.method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, r.method.c_str());
  } else if (r.method == "GET") {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, r.method.c_str());
  }

  s->hop = hop;
  hops_[easy] = s;
  curl_multi_add_handle(multi_, easy);
  return {};
}

// The easy handle leaves the multi handle before its cleanup, and the header list is freed only
// when curl no longer uses it. The caller must hold its own reference to the State: erasing the
// map entry drops one, and the hop is still written afterwards.
void CurlTransport::close(HttpTransfer::State& s) {
  auto& hop = *s.hop;
  curl_multi_remove_handle(multi_, hop.easy);
  hops_.erase(hop.easy);
  curl_easy_cleanup(hop.easy);
  curl_slist_free_all(hop.header_list);
  hop.easy = nullptr;
  hop.header_list = nullptr;
}

void CurlTransport::perform_and_wait(std::chrono::milliseconds at_most) {
  int running = 0;
  curl_multi_perform(multi_, &running);
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
    if (msg->msg != CURLMSG_DONE) continue;
    auto it = hops_.find(msg->easy_handle);
    if (it == hops_.end()) continue;
    // A copy, because the map entry may be erased while the end of the hop is reported.
    auto s = it->second;
    std::optional<std::string> failure;
    // Read before hop_ended, as msg is invalid once its handle is removed. A hop stopped by a
    // callback that returned 0 arrives here too, as a write error.
    if (msg->data.result != CURLE_OK) failure = failure_text(msg->data.result, *s->hop, s->request);
    client_.hop_ended(s, std::move(failure));
  }
  long wait_ms = -1;
  curl_multi_timeout(multi_, &wait_ms);
  // Curl's own timer shortens the wait but never lengthens it: with at_most 50, a timer of 200 or
  // -1 (none) gives 50, and 0 returns at once.
  if (wait_ms < 0 || wait_ms > at_most.count()) wait_ms = static_cast<long>(at_most.count());
  curl_multi_poll(multi_, nullptr, 0, static_cast<int>(wait_ms), nullptr);
}

// The data is not null-terminated, hence the explicit length. The blank line "\r\n" becomes an
// empty view, which ends the head; returning 0 makes curl abort the hop.
size_t CurlTransport::on_header(char* data, size_t size, size_t count, void* user) {
  size_t length = size * count;
  std::string_view line(data, length);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return HttpClient::Impl::head_line(static_cast<Hop*>(user)->transfer(), line) ? length : 0;
}

size_t CurlTransport::on_body(char* data, size_t size, size_t count, void* user) {
  size_t length = size * count;
  switch (HttpClient::Impl::body(static_cast<Hop*>(user)->transfer(), reinterpret_cast<const std::uint8_t*>(data),
                                 length)) {
    case BodyVerdict::Taken: return length;
    case BodyVerdict::Pause: return CURL_WRITEFUNC_PAUSE;  // curl hands the same data over again
    case BodyVerdict::Stop: break;
  }
  return 0;
}

int CurlTransport::on_connected(void* user, char*, char*, int, int) {
  HttpClient::Impl::connected(static_cast<Hop*>(user)->transfer());
  return CURL_PREREQFUNC_OK;
}

CURLcode CurlTransport::on_ssl_context(CURL*, void* ssl_ctx, void* user) {
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  // Adds to the store curl has already filled, so the system's certificates stay trusted. A file
  // that cannot be loaded fails the connection.
  if (!store || X509_STORE_load_file(store, static_cast<const std::string*>(user)->c_str()) != 1)
    return CURLE_SSL_CACERT_BADFILE;
  return CURLE_OK;
}

}  // namespace

std::unique_ptr<Transport> make_transport(HttpClient::Impl& client, const HttpClientOptions& options) {
  return std::make_unique<CurlTransport>(client, options);
}

std::optional<std::string> resolve_location(const std::string& base, const std::string& location) {
  UrlHandle u;
  if (curl_url_set(u.url, CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return std::nullopt;
  // Setting a URL on a handle that already holds one resolves it against that one: with a base
  // path of /a/b, "c" gives /a/c, while an absolute location replaces the base.
  if (curl_url_set(u.url, CURLUPART_URL, location.c_str(), 0) != CURLUE_OK) return std::nullopt;
  return u.get(CURLUPART_URL);
}

}  // namespace http_detail

std::optional<std::string> url_origin(const std::string& url) {
  http_detail::UrlHandle u;
  if (curl_url_set(u.url, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto scheme = u.get(CURLUPART_SCHEME);
  auto host = u.get(CURLUPART_HOST);
  auto port = u.get(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  // Lower case and an explicit port make equal origins equal strings: an https URL with no port
  // ends in ":443", just like one that spells it out.
  return http_detail::lower(*scheme) + "://" + http_detail::lower(*host) + ":" + *port;
}

}  // namespace ruva::fw
