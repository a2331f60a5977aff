/*
 * Builds, sends and reads the JSON requests that sign-in and token refresh make. A caller takes
 * the ServiceAccess from the app state, builds a body and a request, waits for the head, and then
 * reads the body from the same transfer. Transport errors come back as failures, while the HTTP
 * status is passed on unjudged, so the caller decides what a 401 means.
 */
#include "credentials/service_client.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "credentials/build_constants.hpp"
#include "util/json_reading.hpp"

namespace ruva::credentials {

std::shared_ptr<ServiceAccess> ServiceAccess::from_build() {
  return std::make_shared<ServiceAccess>(ServiceAccessOptions{.base_url = std::string(SERVICE_API_BASE_URL)});
}

fw::HttpClient& ServiceAccess::shared_http_client() {
  // If the constructor throws, the flag stays unset and the next caller tries again.
  std::call_once(made_, [this] {
    client_ = std::make_unique<fw::HttpClient>(fw::HttpClientOptions{.extra_ca_file = options_.extra_ca_file});
  });
  return *client_;
}

util::Result<std::shared_ptr<ServiceAccess>> service_access_of(const fw::App& app) {
  auto access = app.state<ServiceAccess>();
  if (!access) return util::fail(fw::state_not_managed_error("ServiceAccess"));
  return access;
}

std::string sorted_body(const std::map<std::string, std::string>& members) {
  // nlohmann::json (unlike util::Json) keeps object members in a std::map: byte order.
  nlohmann::json body = nlohmann::json::object();
  for (const auto& [name, value] : members) body[name] = value;
  // Invalid UTF-8 in a value becomes U+FFFD; the default handler would throw here.
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

fw::HttpRequest new_post_request(const ServiceAccess& access, std::string url, std::string body) {
  fw::HttpRequest request;
  request.method = "POST";
  request.url = std::move(url);
  request.headers = {{"content-type", "application/json"}};
  request.body = std::vector<std::uint8_t>(body.begin(), body.end());
  request.max_redirections = 0;
  request.total_timeout = access.total_limit();
  return request;
}

util::Result<ServiceAnswer> send_for_head(ServiceAccess& access, fw::HttpRequest request) {
  auto transfer = access.shared_http_client().start(std::move(request));
  auto head = RUVA_TRY(transfer->wait_head());
  return ServiceAnswer{head.status, std::move(transfer)};
}

util::Result<std::string> read_whole_body(fw::HttpTransfer& transfer) {
  std::string body;
  while (true) {
    auto chunk = RUVA_TRY(transfer.wait_read());
    // An empty optional marks the end of the body, whereas an empty chunk merely appends nothing.
    if (!chunk) return body;
    body.append(chunk->begin(), chunk->end());
  }
}

util::Result<util::Json> read_credential_json(std::string_view text) {
  auto json = util::read_json(text, util::DuplicateKeys::Allow);
  if (json) return std::move(*json);
  const auto& fault = json.error();
  if (fault.kind != util::JsonFault::Kind::Syntax) return util::fail("invalid JSON");
  // A position beyond the length means the text stopped too early: with 5 bytes, byte 6 is the end
  // and byte 5 a syntax error.
  const char* kind = fault.byte > text.size() ? "unexpected end of input" : "syntax error";
  return util::fail(fmt::format("invalid JSON ({}) at byte {}", kind, fault.byte));
}

}  // namespace ruva::credentials
