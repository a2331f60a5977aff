#pragma once
// The process has one logger, set up by whichever test needs it first; this points it at a
// test's own file, appending in place, from level info on.
#include <filesystem>
#include <memory>
#include <mutex>

#include "system/diagnostics/log_file.hpp"
#include "system/diagnostics/logger.hpp"

namespace testing_support {

inline std::shared_ptr<ruva::system::diagnostics::DiagnosticsLogger> log_info_into(const std::filesystem::path& file) {
  namespace diagnostics = ruva::system::diagnostics;
  auto [slot, fresh] = diagnostics::logger_slot().init(std::make_shared<diagnostics::DiagnosticsLogger>(file));
  auto logger = *slot;
  {
    std::lock_guard g(logger->log->lock);
    logger->log->path = file;
    logger->log->size = 0;
  }
  logger->enabled = true;
  logger->max_level = diagnostics::LogLevel::Info;
  return logger;
}

}  // namespace testing_support
