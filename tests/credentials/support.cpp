#include "credentials/support.hpp"

#include <memory>

#include "system/diagnostics/logger.hpp"
#include "system/diagnostics/panic_hook.hpp"

namespace testing_support {

namespace {

// Owns the process's test folder, the fallback path in it, and a diagnostics log that records
// everything; after the tests, neither the log nor any error text seen may hold a test secret.
class SecretWatch;
SecretWatch* the_watch = nullptr;

class SecretWatch : public testing::Environment {
 public:
  SecretWatch() { the_watch = this; }
  std::string log_text() {
    ruva::system::diagnostics::flush_diagnostics_writer(*logger_);
    auto path = folder_->path() / "local" / "diagnostics.ndjson";
    return std::filesystem::exists(path) ? read_text(path) : std::string();
  }

  void SetUp() override {
    folder_ = std::make_unique<TempFolder>();
    ruva::credentials::set_fallback_credential_path(folder_->path() / "roaming" / "credentials.fallback.json");
    namespace diagnostics = ruva::system::diagnostics;
    logger_ = diagnostics::make_diagnostics_logger(folder_->path() / "local", "0.0.0", "");
    // Records are appended in place: a writer thread would wait on whatever virtual clock a test
    // installs, and could still be waiting on it after the test destroyed it.
    if (auto tx = logger_->writer_tx.lock()) (**tx).reset();
    if (logger_->writer_thread.joinable()) logger_->writer_thread.join();
    logger_->enabled = true;
    logger_->trace_enabled = true;
    logger_->max_level = diagnostics::LogLevel::Trace;
    diagnostics::logger_slot().init(logger_);
    diagnostics::install_panic_hook(logger_);
  }

  void TearDown() override {
    ruva::system::diagnostics::flush_diagnostics_writer(*logger_);
    std::string log = read_text(folder_->path() / "local" / "diagnostics.ndjson");
    EXPECT_EQ(log.find(kSecretMark), std::string::npos) << "the diagnostics log holds a test secret:\n" << log;
    for (const auto& text : seen_errors())
      EXPECT_EQ(text.find(kSecretMark), std::string::npos) << "an error text holds a test secret: " << text;
  }

 private:
  std::unique_ptr<TempFolder> folder_;
  std::shared_ptr<ruva::system::diagnostics::DiagnosticsLogger> logger_;
};

[[maybe_unused]] testing::Environment* const watch = testing::AddGlobalTestEnvironment(new SecretWatch);

}  // namespace

std::string diagnostics_log_text() { return the_watch->log_text(); }

std::vector<std::string>& seen_errors() {
  static std::vector<std::string> errors;
  return errors;
}

const std::filesystem::path& fallback_file() {
  static const std::filesystem::path path = *ruva::credentials::fallback_credential_path();
  return path;
}

}  // namespace testing_support
