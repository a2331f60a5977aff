#pragma once
// Puts every panic of the process into the log: `util::panic` anywhere, and any exception that
// nobody catches, on any thread (through std::terminate).
#include <memory>
#include <string>

#include "system/diagnostics/logger.hpp"
#include "util/panic.hpp"

namespace ruva::system::diagnostics {

// The hook: writes the panic record (no gate, no writer thread, only tries the file lock), then
// runs `previous`. An empty message stands for a panic whose payload is no text.
util::PanicHook make_panic_hook(std::shared_ptr<DiagnosticsLogger> logger, util::PanicHook previous);
// Installs the hook in front of the current one, and a terminate handler that reports uncaught
// exceptions through it before the previous handler ends the process.
void install_panic_hook(std::shared_ptr<DiagnosticsLogger> logger);

// The panicking thread's call stack as text, one frame a line.
std::string capture_backtrace();

}  // namespace ruva::system::diagnostics
