#pragma once
// The upload thread: while the user's and the server's switches are on, it sends the lines of
// the log that the server's policy selects, masked and gzip-compressed, to the endpoint the pages
// set, removes what the server accepted from the log and takes the next policy from the answer.
// Every wait goes through util::clock().
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "system/diagnostics/logger.hpp"
#include "util/clock.hpp"
#include "util/result.hpp"

namespace ruva::fw {
class HttpClient;
struct HttpClientOptions;
}  // namespace ruva::fw

namespace ruva::system::diagnostics {

inline constexpr auto kUploadPollInterval = std::chrono::seconds(5);
inline constexpr std::uint64_t kUploadGrowthTrigger = 262'144;  // bytes since the last attempt
inline constexpr std::uint64_t kMinUploadIntervalSecs = 5;
inline constexpr std::uint64_t kMaxUploadIntervalSecs = 3'600;
inline constexpr std::uint64_t kMaxUploadBackoffSecs = 1'800;
inline constexpr std::uint64_t kRejectionHoldSecs = 31'536'000;  // 365 days
inline constexpr std::uint64_t kDailyUploadQuotaBytes = 5'242'880;
inline constexpr auto kUploadRequestTimeout = std::chrono::seconds(30);
inline constexpr int kUploadGzipLevel = 6;
inline constexpr const char* kInvalidUploadEndpoint =
    "invalid diagnostics endpoint: only an https:// address, or http:// to 127.0.0.1, ::1 or localhost, is accepted";

enum class UploadOutcomeKind { Uploaded, NothingToSend, Rejected, Failed };
struct UploadOutcome {
  UploadOutcomeKind kind;
  std::string message;  // Rejected and Failed
};

// The thread's own state, never shared.
struct UploadThreadState {
  std::uint64_t backoff_secs = 0;
  std::optional<util::Clock::Instant> last_attempt;
  std::uint64_t baseline_size = 0;  // log_size at the last attempt
};

ServerConfig server_config_snapshot(DiagnosticsLogger& logger);
// Today in UTC as "%Y-%m-%d", from util::clock()'s wall time.
std::string utc_date_stamp();
// next_upload_after_s raised to 5 s and capped at an hour.
std::chrono::seconds upload_interval(const ServerConfig& config);

// The policy of a success answer, read strictly: nothing when the body is blank or no JSON
// object, repeats a key, lacks "enabled", holds a key of the wrong type or has more after it.
// Categories stay as sent.
std::optional<ServerConfig> read_server_config(std::string_view body);
// Stores the policy (known categories by their canonical names), sets the server's switch, and
// removes the hold, or, when the server switched diagnostics off, holds the uploads and deletes
// the log.
void apply_server_config(DiagnosticsLogger& logger, const ServerConfig& config);
// " — code: message" (or either part alone) from an error body {"error":{"code","message"}}.
std::string http_error_detail(std::string_view body);
// Rewrites the log without every copy of the uploaded lines (as read, unmasked).
util::Result<void> trim_uploaded_lines(DiagnosticsLogger& logger, const std::vector<std::string>& uploaded);

// Where the masked log and the device id may go: an absolute "https://" address, or "http://"
// to this computer (127.0.0.1, ::1, localhost). Anything else fails before any connection.
util::Result<void> check_upload_endpoint(const std::string& endpoint);

// One cycle at a time, on the thread's one HTTP client.
class UploadWorker {
 public:
  UploadWorker(std::shared_ptr<DiagnosticsLogger> logger, fw::HttpClient& client);

  // Runs one cycle; answers how long to sleep before the next (the backoff, else 5 s).
  util::Clock::Duration run_cycle();
  const UploadThreadState& state() const { return state_; }

 private:
  struct Answer;
  UploadOutcome attempt(const std::string& endpoint);
  util::Result<Answer> post(const std::string& endpoint, const std::string& gzip_body);
  UploadOutcome on_success(const std::string& endpoint, int status, const std::string& body,
                           const std::vector<std::string>& uploaded, std::uint64_t gzip_bytes);
  void settle(const UploadOutcome& outcome);

  std::shared_ptr<DiagnosticsLogger> logger_;
  fw::HttpClient& client_;
  UploadThreadState state_;
  bool device_id_refusal_logged_ = false;
};

// Cycles until `sleep` (given the time to wait after each cycle) answers false; the program's
// sleep never does.
void run_upload_cycles(UploadWorker& worker, const std::function<bool(util::Clock::Duration)>& sleep);
// The thread's cycles on `client`, sleeping on util::clock(). Never returns.
void diagnostics_upload_loop(std::shared_ptr<DiagnosticsLogger> logger, fw::HttpClient& client);
// The thread's body: makes its HTTP client (`options` only in tests) and runs the loop; returns
// at once when the client cannot be made.
void upload_thread_main(std::shared_ptr<DiagnosticsLogger> logger, fw::HttpClientOptions options);
// Starts the unnamed upload thread, never stopped or joined; the system's text when it cannot start.
util::Result<void> start_upload_thread(std::shared_ptr<DiagnosticsLogger> logger);

}  // namespace ruva::system::diagnostics
