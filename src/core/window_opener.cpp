/*
 * Fetches the registered window opener, or an error when none has been registered yet.
 */
#include "core/window_opener.hpp"

namespace ruva::core {

util::Result<std::shared_ptr<WindowOpener>> window_opener(const fw::App& app) {
  auto opener = app.state<WindowOpener>();
  if (!opener) return util::fail(kWindowOpenerMissing);
  return opener;
}

}  // namespace ruva::core
