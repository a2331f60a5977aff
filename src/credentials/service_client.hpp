#pragma once
// The back-end's own requests to the service (code exchange, token refresh): one client, POST
// with a JSON body and the single header "content-type: application/json", no redirects (the
// bodies carry refresh tokens), a total time limit from the connection to the last body byte.
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "fw/core/app.hpp"
#include "fw/http/http_client.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace ruva::credentials {

inline constexpr std::chrono::milliseconds kServiceRequestLimit{15000};

struct ServiceAccessOptions {
  std::string base_url;                 // untrimmed, as built in
  std::filesystem::path extra_ca_file;  // empty: the system trust store alone
  std::chrono::milliseconds total_limit = kServiceRequestLimit;
};

// Managed state: where the service is and whom to trust for it. The composition root makes it
// from the build constant and the system store; tests point it at their stub.
class ServiceAccess {
 public:
  explicit ServiceAccess(ServiceAccessOptions options) : options_(std::move(options)) {}
  static std::shared_ptr<ServiceAccess> from_build();

  const std::string& raw_base_url() const { return options_.base_url; }
  std::chrono::milliseconds total_limit() const { return options_.total_limit; }
  // The one client, made by the first caller; concurrent first callers wait for it.
  fw::HttpClient& shared_http_client();

 private:
  ServiceAccessOptions options_;
  std::once_flag made_;
  std::unique_ptr<fw::HttpClient> client_;
};

util::Result<std::shared_ptr<ServiceAccess>> service_access_of(const fw::App& app);

// Compact JSON with the members sorted by bytes.
std::string sorted_body(const std::map<std::string, std::string>& members);

// The request shape: POST, only "content-type: application/json", no redirects, the limit.
fw::HttpRequest new_post_request(const ServiceAccess& access, std::string url, std::string body);

struct ServiceAnswer {
  int status = 0;
  std::shared_ptr<fw::HttpTransfer> transfer;  // for reading the body
};

// Sends and waits for the head (never on the event-loop thread). The failure is the client's
// description.
util::Result<ServiceAnswer> send_for_head(ServiceAccess& access, fw::HttpRequest request);
// The whole body; a failure is the client's description.
util::Result<std::string> read_whole_body(fw::HttpTransfer& transfer);

// A service answer, a token's payload or a stored credential read as JSON, as every text is read
// (util::read_json; repeated keys allowed, the last one counting). A refusal reads "invalid JSON
// (kind) at byte N": the parser's own message quotes the bytes it read last, which may be a token.
util::Result<util::Json> read_credential_json(std::string_view text);

}  // namespace ruva::credentials
