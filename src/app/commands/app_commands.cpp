#include "app/commands/app_commands.hpp"

#include "app/app_state.hpp"

namespace app {

namespace {

// Why a freshly opened window was opened: a retention reminder text, else a pending hotkey
// event, else nothing. Each value is handed out once.
util::Result<CommandOutput> take_pending_startup(CommandCall& call) {
  auto state = app_state_get(call.app);
  if (!state) return util::fail(kAppStateMissing);
  std::optional<std::string> text;
  {
    auto startups = state->pending_startups.lock();
    if (!startups) return util::fail(kPoisonedLock);
    if (auto node = (*startups)->extract(call.label)) text = std::move(node.mapped());
  }
  if (text && !text->empty()) return util::Json{{"kind", "retention"}, {"text", *text}};

  std::optional<std::uint64_t> sequence;
  {
    auto events = state->pending_hotkey_events.lock();
    if (!events) return util::fail(kPoisonedLock);
    if (auto node = (*events)->extract(call.label)) sequence = node.mapped();
  }
  if (sequence) return util::Json{{"kind", "capture"}, {"sequence", *sequence}};
  return util::Json(nullptr);
}

}  // namespace

void register_app_commands(CommandTable& table) {
  table.define("take_pending_startup", take_pending_startup);
  // This platform reports no permission statuses.
  table.define("permission_statuses", [](CommandCall&) -> util::Result<CommandOutput> { return util::Json::array(); });
}

}  // namespace app
