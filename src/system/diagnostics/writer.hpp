#pragma once
// The "diagnostics-writer" thread: appends queued records in batches, answers flush requests,
// and keeps the log within seven days and 20 MiB.
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "system/diagnostics/log_file.hpp"
#include "system/diagnostics/logger.hpp"
#include "util/channel.hpp"

namespace ruva::system::diagnostics {

inline constexpr auto kWriterIdleWait = std::chrono::seconds(60);
inline constexpr auto kRoutinePruneInterval = std::chrono::seconds(3600);

// Starts the thread; nothing when it cannot be started.
std::optional<std::thread> start_log_writer(util::Receiver<WriterMessage> messages, std::shared_ptr<LogFile> log);

// The thread's body; returns once every sending end of the channel is gone.
void log_writer_loop(util::Receiver<WriterMessage>& messages, LogFile& log);

}  // namespace ruva::system::diagnostics
