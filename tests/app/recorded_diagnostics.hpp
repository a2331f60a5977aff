#pragma once
// The test program's one diagnostics logger (the logger is process-wide and set once): switched
// on, appending in place to a file of its own. A recorder reads what was logged since it was made.
#include <filesystem>
#include <memory>
#include <vector>

#include "system/diagnostics/log_file.hpp"
#include "system/diagnostics/logger.hpp"
#include "system/temp_folder.hpp"
#include "util/json.hpp"

namespace testing_support {

class RecordedDiagnostics {
 public:
  RecordedDiagnostics() : logger_(process_logger()), start_(current_size()) {}

  std::vector<ruva::util::Json> records() const {
    std::vector<ruva::util::Json> parsed;
    auto text = read_text(logger_->log->path);
    for (const auto& line : lines_of(text.substr(std::min(text.size(), start_))))
      parsed.push_back(ruva::util::parse_json(line).value());
    return parsed;
  }

 private:
  static std::shared_ptr<ruva::system::diagnostics::DiagnosticsLogger> process_logger() {
    namespace diagnostics = ruva::system::diagnostics;
    static TempFolder folder;
    static auto logger = [] {
      auto made = std::make_shared<diagnostics::DiagnosticsLogger>(folder / "diagnostics.ndjson");  // no writer
      // A test program whose other tests installed the logger first: its file is read instead.
      auto installed = *diagnostics::logger_slot().init(made).first;
      installed->enabled = true;
      return installed;
    }();
    return logger;
  }
  std::size_t current_size() const {
    std::error_code ec;
    auto size = std::filesystem::file_size(logger_->log->path, ec);
    return ec ? 0 : static_cast<std::size_t>(size);
  }

  std::shared_ptr<ruva::system::diagnostics::DiagnosticsLogger> logger_;
  std::size_t start_;
};

}  // namespace testing_support
