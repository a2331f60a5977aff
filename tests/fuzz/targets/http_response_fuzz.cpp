// What the HTTP client makes of the bytes a server sends, above the transport: the head's lines
// (status line, fields, continuations, informational answers, redirects) and the body's pieces.
// The first byte picks the part:
//   0: a response, its lines as the transport hands them over, then the rest as body pieces
//   1: failure texts, which must never repeat the URL's query or a header value
//   2: the request shape check
//   3: URL origins and redirect targets
#include <string>
#include <vector>

#include "fuzz_target.hpp"
#include "fw/http/http_transport.hpp"

using namespace ruva;
using namespace ruva::fw;

namespace {

std::vector<std::string_view> split(std::string_view text, char separator, std::size_t at_most) {
  std::vector<std::string_view> parts;
  while (parts.size() + 1 < at_most) {
    auto at = text.find(separator);
    if (at == std::string_view::npos) break;
    parts.push_back(text.substr(0, at));
    text.remove_prefix(at + 1);
  }
  parts.push_back(text);
  return parts;
}

bool trimmed(std::string_view s) {
  return s.empty() || (s.front() != ' ' && s.front() != '\t' && s.back() != ' ' && s.back() != '\t');
}

void response(std::string_view input, unsigned options) {
  auto state = std::make_shared<HttpTransfer::State>();
  state->request.url = "https://api.ruva.test/v1/items?key=Secret1";
  state->request.max_redirections = options % 3;
  state->redirects = (options >> 2) % 3;
  HttpTransfer transfer(state);
  bool head_answered = false;
  transfer.on_head([&](util::Result<HttpHead> head) {
    head_answered = true;
    FUZZ_CHECK(head.has_value());
  });

  // The transport hands over one line at a time without its line end, as curl does.
  std::size_t at = 0;
  bool wanted = true;
  while (at < input.size() && !state->hop_head_done) {
    auto end = input.find('\n', at);
    auto line = input.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    at = end == std::string_view::npos ? input.size() : end + 1;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    wanted = HttpClient::Impl::head_line(*state, line);
    if (!wanted) break;
  }
  for (const auto& [name, value] : state->headers) {
    FUZZ_CHECK(trimmed(name));
    FUZZ_CHECK(trimmed(value));
  }
  if (!state->hop_head_done) {
    FUZZ_CHECK(wanted && !head_answered);
    return;
  }
  if (state->redirect_to || state->hop_failure) {
    // A redirect is followed or refused, never answered; its body is not wanted.
    FUZZ_CHECK(!wanted && !head_answered && !state->head_ready);
    FUZZ_CHECK(!(state->redirect_to && state->hop_failure));
    FUZZ_CHECK(state->request.max_redirections > 0);
    if (state->redirect_to) {
      FUZZ_CHECK(state->redirects < state->request.max_redirections);
      // The target is a whole URL: read against itself it stays the same.
      auto again = http_detail::resolve_location(*state->redirect_to, *state->redirect_to);
      FUZZ_CHECK(again && *again == *state->redirect_to);
    }
    return;
  }
  FUZZ_CHECK(wanted && head_answered && state->head_ready);
  FUZZ_CHECK(state->head.status == state->status && state->head.headers == state->headers);
  FUZZ_CHECK(state->status >= 200 || state->status == 101);

  // The body in pieces of a size the options choose; the reader gets every byte, in order.
  std::string_view body = input.substr(at);
  std::size_t piece = 1 + (options >> 4) % 64;
  std::string read;
  for (std::size_t i = 0; i < body.size(); i += piece) {
    auto part = body.substr(i, piece);
    auto verdict = HttpClient::Impl::body(*state, reinterpret_cast<const std::uint8_t*>(part.data()), part.size());
    FUZZ_CHECK(verdict == http_detail::BodyVerdict::Taken);
    if ((i / piece) % 3 == 0) {
      transfer.read([&](util::Result<HttpChunk> chunk) {
        FUZZ_CHECK(chunk && *chunk);
        read.append((*chunk)->begin(), (*chunk)->end());
      });
    }
  }
  // Trailers after the head change nothing.
  auto headers = state->headers;
  FUZZ_CHECK(HttpClient::Impl::head_line(*state, "X-Trailer: 1"));
  FUZZ_CHECK(state->headers == headers);
  HttpClient::Impl::complete(state);
  bool ended = false;
  while (!ended) {
    transfer.read([&](util::Result<HttpChunk> chunk) {
      FUZZ_CHECK(chunk.has_value());
      if (!*chunk)
        ended = true;
      else
        read.append((*chunk)->begin(), (*chunk)->end());
    });
  }
  FUZZ_CHECK(read == body);
}

void failure_text(std::string_view input) {
  auto parts = split(input, '\0', 4);
  parts.resize(4);
  HttpRequest request;
  request.url = "https://api.ruva.test/path?" + std::string(parts[1]);
  request.headers.emplace_back("Authorization", std::string(parts[2]));
  request.headers.emplace_back("X-Other", std::string(parts[3]));
  auto text = http_detail::sending_failure(parts[0], "generic failure", request);
  FUZZ_CHECK(text.starts_with("error sending request: "));
  auto shown = std::string_view(text).substr(23);
  auto query = parts[1].substr(0, parts[1].find('#'));
  if (shown != "generic failure") {
    for (auto secret : {query, parts[2], parts[3]})
      FUZZ_CHECK(secret.size() < 4 || shown.find(secret) == std::string_view::npos);
  }
}

bool is_token_char(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

void request_shape(std::string_view input) {
  auto parts = split(input, '\n', 3);
  parts.resize(3);
  HttpRequest request;
  request.method = std::string(parts[0]);
  request.url = "https://api.ruva.test/";
  request.headers.emplace_back(std::string(parts[1]), std::string(parts[2]));
  if (!check_request_shape(request)) return;
  // What passes cannot end the request line or a field early.
  for (auto token : {parts[0], parts[1]}) {
    FUZZ_CHECK(!token.empty());
    for (unsigned char c : token) FUZZ_CHECK(is_token_char(c));
  }
  FUZZ_CHECK(parts[2].find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos);
  std::string name(parts[1]);
  for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* framing : {"content-length", "transfer-encoding", "host", "connection"}) FUZZ_CHECK(name != framing);
}

void origins(std::string_view input) {
  auto parts = split(input, '\n', 2);
  parts.resize(2);
  std::string base(parts[0]), location(parts[1]);
  if (auto origin = url_origin(base)) {
    // "scheme://host:port", lower case, the port always given.
    auto sep = origin->find("://");
    FUZZ_CHECK(sep != std::string::npos && sep > 0);
    auto colon = origin->rfind(':');
    FUZZ_CHECK(colon > sep + 2 && colon + 1 < origin->size());
    for (char c : *origin) FUZZ_CHECK(!(c >= 'A' && c <= 'Z'));
  }
  if (auto target = http_detail::resolve_location(base, location)) {
    auto again = http_detail::resolve_location(*target, *target);
    FUZZ_CHECK(again && *again == *target);
  }
}

}  // namespace

FUZZ_TARGET {
  if (size < 2) return 0;
  auto input = fuzz::text(data + 2, size - 2);
  switch (data[0] % 4) {
    case 0:
      response(input, data[1]);
      break;
    case 1:
      failure_text(input);
      break;
    case 2:
      request_shape(input);
      break;
    default:
      origins(input);
      break;
  }
  return 0;
}
