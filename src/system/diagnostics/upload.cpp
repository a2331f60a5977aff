/*
 * Moves log lines to a server in repeated cycles: run_cycle checks the switches, the hold and
 * whether enough time or growth has passed, attempt selects, compresses and posts a batch, and
 * settle turns the outcome into the next wait. A success answer may carry a new policy, which goes
 * into the shared logger and steers later cycles. Endpoint, policy, quota and hold sit behind
 * locks in the logger, while backoff and attempt times belong to the worker alone. The file lock
 * is released before the request and taken again to trim the log.
 */
#include "system/diagnostics/upload.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <limits>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "fw/http/http_client.hpp"
#include "system/diagnostics/log_file.hpp"
#include "system/diagnostics/upload_filter.hpp"
#include "util/gzip.hpp"
#include "util/json.hpp"
#include "util/panic.hpp"
#include "util/thread.hpp"
#include "util/utf.hpp"

namespace ruva::system::diagnostics {

namespace {

using util::Clock;

// The upload thread has no caller to answer: a lock that another thread broke ends it.
template <class T>
typename util::Guarded<T>::Guard locked(util::Guarded<T>& guarded) {
  auto guard = guarded.lock();
  if (!guard) util::panic(util::kPoisonedLock);
  return std::move(*guard);
}

// Read afresh on each call; run_cycle asks twice because either switch can flip while it works.
bool switches_on(const DiagnosticsLogger& logger) { return logger.enabled.load() && logger.server_enabled.load(); }

// `from` plus `secs`, or the latest instant there is: a server may send any 64-bit interval.
Clock::Instant later(Clock::Instant from, std::uint64_t secs) {
  using Rep = Clock::Duration::rep;
  constexpr auto per_second = std::chrono::duration_cast<Clock::Duration>(std::chrono::seconds(1)).count();
  Rep room = (Clock::Instant::max() - from).count();
  // The division rounds down to whole seconds, so the multiplication below cannot overflow: with
  // room for 10.5 s, 10 is added and 11 gives the latest instant.
  if (secs > static_cast<std::uint64_t>(room / per_second)) return Clock::Instant::max();
  return from + Clock::Duration(static_cast<Rep>(secs) * per_second);
}

void write_upload_record(DiagnosticsLogger& logger, LogLevel level, std::string message, DiagnosticFields fields) {
  diagnostics_write_record(logger, DiagnosticCategory::Network, level, "diagnostics", std::move(message),
                           std::move(fields));
}

// "404 Not Found"
std::string status_line(int status) {
  return fmt::format("{} {}", status, fw::http_reason_phrase(status).value_or("<unknown status code>"));
}

// The "charset" parameter of a Content-Type value, unquoted; empty when there is none.
std::string charset_of(const std::optional<std::string>& content_type) {
  if (!content_type) return {};
  std::string_view rest = *content_type;
  while (true) {
    auto semicolon = rest.find(';');
    if (semicolon == std::string_view::npos) return {};
    // Each pass drops everything through the next semicolon, so the media type itself is never
    // taken for a parameter: `text/plain; Charset="utf-8"` gives `utf-8`.
    rest.remove_prefix(semicolon + 1);
    auto parameter = util::trim_whitespace(rest.substr(0, rest.find(';')));
    auto equals = parameter.find('=');
    if (equals == std::string_view::npos) continue;
    std::string name(util::trim_whitespace(parameter.substr(0, equals)));
    // The lambda takes unsigned char because std::tolower is undefined for negative values other
    // than EOF.
    std::ranges::transform(name, name.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (name != "charset") continue;
    auto value = util::trim_whitespace(parameter.substr(equals + 1));
    // A lone quote is both front and back; the size test leaves it alone instead of letting size()
    // - 2 wrap around.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return std::string(value);
  }
}

// A header value that the request can carry as it is.
bool is_plain_header_value(std::string_view value) {
  // Bytes below 0x20, DEL and everything from 0x80 up fail; an empty value passes.
  return std::ranges::all_of(value, [](unsigned char c) { return c >= 0x20 && c < 0x7F; });
}

struct HostAndPath {
  std::string host;
  std::string path;
};

// The endpoint without its scheme, split at the first "/".
HostAndPath host_and_path(std::string_view endpoint) {
  while (endpoint.starts_with("https://")) endpoint.remove_prefix(8);
  while (endpoint.starts_with("http://")) endpoint.remove_prefix(7);
  auto slash = endpoint.find('/');
  if (slash == std::string_view::npos) return {std::string(endpoint), "/"};
  // The slash found is put back in front of the path: "h/v1/x" gives "h" and "/v1/x", and a bare
  // "h" gets the path "/".
  return {std::string(endpoint.substr(0, slash)), "/" + std::string(endpoint.substr(slash + 1))};
}

std::string join(const std::vector<std::string>& names, std::string_view separator) {
  std::string out;
  for (const auto& name : names) {
    if (!out.empty()) out += separator;
    out += name;
  }
  return out;
}

UploadOutcome failed(std::string message) { return {UploadOutcomeKind::Failed, std::move(message)}; }

}  // namespace

// The guard lives until the end of the return expression, so the copy is made under the lock and
// the caller's value cannot change beneath it.
ServerConfig server_config_snapshot(DiagnosticsLogger& logger) { return *locked(logger.server_config); }

std::string utc_date_stamp() {
  using namespace std::chrono;
  // floor rounds towards the earlier day, also for times before 1970, where a truncating cast
  // would land on the following day.
  year_month_day date{floor<days>(util::clock().wall_now())};
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                     static_cast<unsigned>(date.day()));
}

std::chrono::seconds upload_interval(const ServerConfig& config) {
  // Clamped while still unsigned, so a huge value from the server cannot turn negative as a
  // duration: 0 gives 5 s, 600 stays 600 and the 64-bit maximum gives 3600 s.
  return std::chrono::seconds(std::clamp(config.next_upload_after_s, kMinUploadIntervalSecs, kMaxUploadIntervalSecs));
}

std::optional<ServerConfig> read_server_config(std::string_view body) {
  auto parsed = util::parse_json(body, util::DuplicateKeys::Reject);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const auto& object = *parsed;
  // These values stand for keys the answer leaves out. A category list that is present replaces
  // the default set entirely, even when it is empty.
  ServerConfig config{.enabled = false, .level = "", .categories = default_upload_categories(), .next_upload_after_s = 0};

  auto enabled = object.find("enabled");
  if (enabled == object.end() || !enabled->is_boolean()) return std::nullopt;
  config.enabled = enabled->get<bool>();
  if (auto level = object.find("level"); level != object.end()) {
    if (!level->is_string()) return std::nullopt;
    config.level = level->get<std::string>();
  }
  if (auto categories = object.find("categories"); categories != object.end()) {
    if (!categories->is_array()) return std::nullopt;
    config.categories.clear();
    for (const auto& name : *categories) {
      if (!name.is_string()) return std::nullopt;
      config.categories.push_back(name.get<std::string>());
    }
  }
  if (auto interval = object.find("next_upload_after_s"); interval != object.end()) {
    // A negative number or a fraction fails here and discards the whole policy, not just this key.
    if (!interval->is_number_unsigned()) return std::nullopt;
    config.next_upload_after_s = interval->get<std::uint64_t>();
  }
  return config;
}

void apply_server_config(DiagnosticsLogger& logger, const ServerConfig& config) {
  // Works on a copy, so the caller's config keeps the names as sent; those without a canonical
  // name are dropped from what is stored.
  ServerConfig stored = config;
  stored.categories.clear();
  for (const auto& name : config.categories)
    if (auto canonical = canonical_category_name(name)) stored.categories.push_back(std::move(*canonical));
  *locked(logger.server_config) = std::move(stored);
  logger.server_enabled = config.enabled;

  // When the server switches uploads off, the hold lasts at least 5 s but has no upper cap, unlike
  // upload_interval: 0 holds for 5 s, 86400 for a day.
  auto hold = locked(logger.next_upload_at);
  if (config.enabled) {
    hold->reset();
    return;
  }
  *hold = later(util::clock().now(), std::max(config.next_upload_after_s, kMinUploadIntervalSecs));
  // Under the hold's lock, so no upload can start between switching off and deleting.
  (void)clear_diagnostics_log(logger);
}

std::string http_error_detail(std::string_view body) {
  // Repeated keys are accepted, unlike in read_server_config, because this text only ends up in a
  // message and sets no policy.
  auto parsed = util::parse_json(body, util::DuplicateKeys::Allow);
  if (!parsed || !parsed->is_object()) return {};
  auto error = parsed->find("error");
  if (error == parsed->end() || !error->is_object()) return {};
  auto counts = [&](const char* key) -> std::optional<std::string> {
    auto value = error->find(key);
    if (value == error->end() || !value->is_string()) return std::nullopt;
    auto text = value->get<std::string>();
    // Trimming serves only this test; the text is returned with its spaces. With code "busy" and a
    // blank message, the result names the code alone.
    if (util::trim_whitespace(text).empty()) return std::nullopt;
    return text;
  };
  auto code = counts("code");
  auto message = counts("message");
  if (code && message) return " \u2014 " + *code + ": " + *message;
  if (code) return " \u2014 " + *code;
  if (message) return " \u2014 " + *message;
  return {};
}

util::Result<void> trim_uploaded_lines(DiagnosticsLogger& logger, const std::vector<std::string>& uploaded) {
  // The views point into `uploaded`, which has to stay unchanged while the set is in use.
  std::unordered_set<std::string_view> gone(uploaded.begin(), uploaded.end());
  flush_diagnostics_writer(logger);  // flush first, then take the file lock
  std::lock_guard file_lock(logger.log->lock);
  // The file is read again instead of reusing the lines from attempt, so records appended during
  // the request are kept.
  auto lines = RUVA_TRY(read_log_lines(logger.log->path));
  std::string content;
  for (const auto& line : lines) {
    if (gone.contains(line)) continue;
    content += line;
    content += '\n';
  }
  RUVA_TRY(write_file(logger.log->path, content));
  // Updated under the file lock and only after the write succeeded, since run_cycle measures
  // growth from this number.
  logger.log->size = content.size();
  return {};
}

util::Result<void> check_upload_endpoint(const std::string& endpoint) {
  auto refused = [] { return util::fail(kInvalidUploadEndpoint); };
  // "scheme://host:port", lower case: user names, paths and queries cannot change what is compared.
  auto origin = fw::url_origin(endpoint);
  if (!origin) return refused();
  auto separator = origin->find("://");
  auto scheme = origin->substr(0, separator);
  auto authority = origin->substr(separator + 3);
  // Cut at the last colon because an IPv6 host has colons of its own: "[::1]:8080" gives "[::1]".
  auto host = authority.substr(0, authority.rfind(':'));
  if (scheme == "https") return {};
  if (scheme == "http" && (host == "127.0.0.1" || host == "[::1]" || host == "localhost")) return {};
  return refused();
}

// ---- the cycle ----

struct UploadWorker::Answer {
  // Known once the response head arrives, so it is kept even when reading the body fails and
  // `body` holds the error.
  int status = 0;
  util::Result<std::string> body;
};

UploadWorker::UploadWorker(std::shared_ptr<DiagnosticsLogger> logger, fw::HttpClient& client)
    : logger_(std::move(logger)), client_(client) {}

util::Clock::Duration UploadWorker::run_cycle() {
  auto& logger = *logger_;
  // Looks at the backoff when called, so the final return already sees what settle has just set.
  auto sleep = [&]() -> util::Clock::Duration {
    if (state_.backoff_secs == 0) return kUploadPollInterval;
    return std::chrono::seconds(state_.backoff_secs);
  };
  if (!switches_on(logger)) return sleep();
  auto now = util::clock().now();
  {
    auto hold = locked(logger.next_upload_at);
    if (*hold && now < **hold) return sleep();
  }
  std::uint64_t size = logger.log->size.load();
  // The log can be smaller than at the last attempt, after a trim for instance; growth is then 0
  // instead of a wrapped huge number.
  std::uint64_t growth = size > state_.baseline_size ? size - state_.baseline_size : 0;
  // Due on 262,144 new bytes, on the first attempt of the run, or once the interval has passed in
  // whole seconds. The backoff only sets the sleep, so a cycle that wakes after a failure must
  // still pass this test.
  bool due = growth >= kUploadGrowthTrigger || !state_.last_attempt ||
             std::chrono::duration_cast<std::chrono::seconds>(now - *state_.last_attempt) >=
                 upload_interval(server_config_snapshot(logger));
  if (!due) return sleep();

  // Copied out so the endpoint's lock is not held during the request.
  auto endpoint = *locked(logger.endpoint);
  if (!switches_on(logger) || !endpoint) {
    // Counts as an attempt: an endpoint that arrives later waits for the interval or the growth.
    state_.baseline_size = logger.log->size.load();
    state_.last_attempt = now;
    return sleep();
  }
  settle(attempt(*endpoint));
  return sleep();
}

UploadOutcome UploadWorker::attempt(const std::string& endpoint) {
  auto& logger = *logger_;
  // Flushed before the file lock is taken, in the same order as in trim_uploaded_lines.
  flush_diagnostics_writer(logger);
  std::vector<std::string> lines;
  {
    std::lock_guard file_lock(logger.log->lock);  // released before any network traffic
    auto read = read_log_lines(logger.log->path);
    if (!read) return failed(read.error());
    lines = std::move(*read);
  }

  auto policy = server_config_snapshot(logger);
  UploadSelection selection;
  // A level that does not parse counts as Warn.
  selection.policy_level = parse_log_level(policy.level).value_or(LogLevel::Warn);
  selection.categories.insert(policy.categories.begin(), policy.categories.end());
  {
    auto quota = locked(logger.quota);
    auto today = utc_date_stamp();
    // The day is rolled over before the comparison, so a quota used up yesterday does not limit
    // today's first batch.
    if (quota->utc_date != today) {
      quota->utc_date = today;
      quota->bytes_today = 0;
    }
    // Being over quota does not end the attempt; the flag goes to the selection, which decides
    // what may still be sent.
    selection.under_quota = quota->bytes_today < kDailyUploadQuotaBytes;
  }
  auto batch = select_upload_batch(lines, selection);
  if (batch.entries.empty()) return {UploadOutcomeKind::NothingToSend, {}};

  std::string ndjson;
  ndjson.reserve(batch.bytes);
  std::vector<std::string> uploaded;
  uploaded.reserve(batch.entries.size());
  // The masked text is what travels, while the line as read is kept, because trimming has to match
  // it against the file.
  for (auto& entry : batch.entries) {
    ndjson += entry.redacted;
    ndjson += '\n';
    uploaded.push_back(std::move(entry.line));
  }
  auto body = util::gzip_compress(ndjson, kUploadGzipLevel);
  if (!body) return failed(body.error());

  auto answer = post(endpoint, *body);
  if (!answer) return failed(answer.error());
  int status = answer->status;
  // Applies to success codes too: a 200 with an unreadable body counts as failed, and its lines
  // stay in the log.
  if (!answer->body) return failed(fmt::format("HTTP {} (Body nicht lesbar: {})", status_line(status), answer->body.error()));
  // The compressed size is passed on, so the daily quota counts bytes as sent, not the size of the
  // log lines.
  if (status >= 200 && status <= 299) return on_success(endpoint, status, *answer->body, uploaded, body->size());

  auto message = "HTTP " + status_line(status) + http_error_detail(*answer->body);
  // A 404 is a rejection and leads to the long hold; 429, redirects and 5xx answers are failures
  // that retry with backoff.
  if (status >= 400 && status <= 499 && status != 429) return {UploadOutcomeKind::Rejected, std::move(message)};
  return failed(std::move(message));
}

util::Result<UploadWorker::Answer> UploadWorker::post(const std::string& endpoint, const std::string& gzip_body) {
  fw::HttpRequest request;
  request.method = "POST";
  request.url = endpoint;
  request.headers = {{"Content-Type", "application/x-ndjson"}, {"Content-Encoding", "gzip"}};
  // Any text can stand in "device.id"; one that cannot travel as a header value stays home.
  if (is_plain_header_value(logger_->device_id)) {
    request.headers.emplace_back("X-Device-Hash", logger_->device_id);
  } else if (!std::exchange(device_id_refusal_logged_, true)) {
    write_upload_record(*logger_, LogLevel::Warn,
                        "device id not sent: it holds a control character or a non-ASCII character",
                        fields::SourceTag{"upload"});
  }
  request.body = std::vector<std::uint8_t>(gzip_body.begin(), gzip_body.end());
  request.max_redirections = 0;  // a redirect is an answer like any other, never followed
  request.total_timeout = kUploadRequestTimeout;
  request.check_url = [](const std::string& url) { return check_upload_endpoint(url); };

  auto transfer = client_.start(std::move(request));
  auto head = transfer->wait_head();
  if (!head) return util::fail(head.error());
  Answer answer{head->status, std::string()};
  std::string bytes;
  while (true) {
    auto chunk = transfer->wait_read();
    // A transfer that breaks midway drops the bytes gathered so far but still returns the status.
    if (!chunk) {
      answer.body = util::fail(chunk.error());
      return answer;
    }
    // A successful read without a chunk marks the end of the body.
    if (!*chunk) break;
    bytes.append((*chunk)->begin(), (*chunk)->end());
  }
  answer.body = util::decode_text_lossy(bytes, charset_of(head->header("Content-Type")));
  return answer;
}

UploadOutcome UploadWorker::on_success(const std::string& endpoint, int status, const std::string& body,
                                       const std::vector<std::string>& uploaded, std::uint64_t gzip_bytes) {
  auto& logger = *logger_;
  // Handled before trimming. Without a readable policy in the answer, the stored one stays in
  // force.
  if (auto config = read_server_config(body)) {
    std::vector<std::string> unknown;
    // Unknown names are collected from the list as sent, because apply_server_config drops them
    // from the stored copy.
    auto position = config->categories.cbegin();
    while (auto name = first_unknown_category(position, config->categories.cend())) unknown.push_back(*name);
    if (!unknown.empty())
      write_upload_record(logger, LogLevel::Warn, "unknown category in server response ignored",
                          fields::SourceTag{join(unknown, ",")});
    apply_server_config(logger, *config);
  }

  auto [host, path] = host_and_path(endpoint);
  write_upload_record(logger, LogLevel::Trace, "diagnostics uploaded",
                      fields::HttpCall{"POST", std::move(host), std::move(path), static_cast<std::uint16_t>(status), 0});

  // A failed rewrite is reported as a failure although the server accepted the batch, so settle
  // applies the backoff.
  if (auto trimmed = trim_uploaded_lines(logger, uploaded); !trimmed) return failed(trimmed.error());

  bool reached;
  {
    auto quota = locked(logger.quota);
    auto today = utc_date_stamp();
    // Midnight UTC may pass during the request; the batch then opens the new day's count.
    if (quota->utc_date != today) {
      quota->utc_date = today;
      quota->bytes_today = gzip_bytes;
    } else {
      // The sum stops at the maximum instead of wrapping to a small number, which would reopen the
      // quota.
      quota->bytes_today = quota->bytes_today > std::numeric_limits<std::uint64_t>::max() - gzip_bytes
                               ? std::numeric_limits<std::uint64_t>::max()
                               : quota->bytes_today + gzip_bytes;
    }
    // Carried out of the block so the record is written after the quota lock is released. With
    // 5,242,000 bytes counted, a batch of 1,000 reaches the limit of 5,242,880.
    reached = quota->bytes_today >= kDailyUploadQuotaBytes;
  }
  if (reached)
    write_upload_record(logger, LogLevel::Warn, "daily upload quota reached; only panic/error will be uploaded",
                        fields::SourceTag{"quota"});
  return {UploadOutcomeKind::Uploaded, {}};
}

void UploadWorker::settle(const UploadOutcome& outcome) {
  auto& logger = *logger_;
  // Taken anew, so the interval runs from the end of the attempt and not from the start of the
  // cycle.
  auto now = util::clock().now();
  state_.last_attempt = now;
  state_.baseline_size = logger.log->size.load();
  switch (outcome.kind) {
    case UploadOutcomeKind::Uploaded:
      state_.backoff_secs = 0;
      break;
    // Keeps an earlier backoff: nothing was sent, so nothing shows that the server answers again.
    case UploadOutcomeKind::NothingToSend:
      break;
    case UploadOutcomeKind::Rejected:
      write_upload_record(logger, LogLevel::Warn, "upload rejected: " + outcome.message, fields::SourceTag{"upload"});
      *locked(logger.next_upload_at) = later(now, kRejectionHoldSecs);
      // The hold does the waiting from here, so the worker returns to the 5 s poll and each cycle
      // stops at the hold check.
      state_.backoff_secs = 0;
      break;
    case UploadOutcomeKind::Failed:
      write_upload_record(logger, LogLevel::Error, "upload failed: " + outcome.message, fields::SourceTag{"upload"});
      // Successive failures give 1, 2, 4 and so on up to 1024 s, then 1800 s, where the cap cuts
      // 2048.
      state_.backoff_secs = state_.backoff_secs == 0 ? 1 : std::min(state_.backoff_secs * 2, kMaxUploadBackoffSecs);
      break;
  }
}

// ---- the thread ----

void run_upload_cycles(UploadWorker& worker, const std::function<bool(util::Clock::Duration)>& sleep) {
  // The body is empty because the condition does the work: a cycle runs first, then the sleep
  // decides whether another follows.
  while (sleep(worker.run_cycle())) {
  }
}

void diagnostics_upload_loop(std::shared_ptr<DiagnosticsLogger> logger, fw::HttpClient& client) {
  UploadWorker worker(std::move(logger), client);
  run_upload_cycles(worker, [](util::Clock::Duration pause) {
    util::clock().sleep_for(pause);
    return true;
  });
}

void upload_thread_main(std::shared_ptr<DiagnosticsLogger> logger, fw::HttpClientOptions options) {
  std::unique_ptr<fw::HttpClient> client;
  // Only making the client is guarded; the loop runs outside the try block, with the client owned
  // by this frame for as long as the worker refers to it.
  try {
    client = std::make_unique<fw::HttpClient>(std::move(options));
  } catch (const std::exception&) {
    return;  // no uploads in this run; nothing else depends on them
  }
  diagnostics_upload_loop(std::move(logger), *client);
}

util::Result<void> start_upload_thread(std::shared_ptr<DiagnosticsLogger> logger) {
  // The lambda owns a share of the logger, which keeps it alive for the detached thread after the
  // caller has let go.
  return util::try_spawn_detached("", [logger = std::move(logger)] { upload_thread_main(logger, {}); });
}

}  // namespace ruva::system::diagnostics
