#pragma once
// The frame every session command follows. Asynchronous ones (they run on the runtime's blocking
// pool): the managed SessionStore, the arguments (the table's check, then the typed reading),
// the window gate, then the command's own steps: checks that need no database, its database
// work under the lock, and the follow-ups (claim, event) once the lock is released.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/command_table.hpp"
#include "sessions/session_db.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace ruva::sessions {

struct SessionCall {
  fw::App& app;
  const std::string& label;
  std::shared_ptr<SessionStore> store;  // none for the synchronous command
  std::uint64_t sequence = kSentNow;    // the call's place in the order the commands arrived
};

// The arguments of one call, as the table read them, for the command's typed reading.
class SessionArgs {
 public:
  SessionArgs(const core::CommandSpec& spec, std::vector<util::Json> args) : spec_(spec), args_(std::move(args)) {}

  // An argument the table has checked (null when an optional one is absent).
  const util::Json& at(std::size_t index) const { return args_.at(index); }
  // An object argument read by `read`; a failure is the argument error naming key and command.
  template <class T>
  util::Result<T> object(std::size_t index, util::Result<T> (*read)(const util::Json&)) const {
    auto value = read(args_.at(index));
    if (!value) return util::fail(core::argument_error(spec_.name, spec_.args.at(index).key, value.error()));
    return std::move(*value);
  }
  template <class T>
  util::Result<std::optional<T>> optional_object(std::size_t index, util::Result<T> (*read)(const util::Json&)) const {
    if (args_.at(index).is_null()) return std::nullopt;
    return RUVA_TRY(object(index, read));
  }

 private:
  const core::CommandSpec& spec_;
  std::vector<util::Json> args_;
};

template <class Args>
struct SessionCommandSteps {
  std::function<util::Result<Args>(const SessionArgs&)> read;
  std::function<util::Result<util::Json>(SessionCall&, Args&)> run;
  // A write the page sends again until the store takes it: counted in LaterWrites.
  bool sent_again = false;
};

// The code of a session command's own refusal that the page acts on: a write for a session
// deleted meanwhile is "session-deleted" (the page stops writing it). Failures that can pass are
// coded by the table.
inline constexpr const char* kRefusalSessionDeleted = "session-deleted";
std::string session_refusal_code(std::string_view refusal);

// The registered store, or the framework's state error.
util::Result<std::shared_ptr<SessionStore>> session_store_of(const fw::App& app);

// Runs a write the page sends again, noting it in the registered LaterWrites (none: just runs).
util::Result<util::Json> run_later_write(SessionCall& call, const std::function<util::Result<util::Json>()>& run);

namespace detail {
template <class Args>
core::FramedCommand session_frame(SessionCommandSteps<Args> steps, bool takes_store) {
  return [steps = std::move(steps), takes_store](const core::FramedCall& call) -> util::Result<core::CommandOutput> {
    std::shared_ptr<SessionStore> store;
    if (takes_store) store = RUVA_TRY(session_store_of(call.app));
    SessionArgs args(call.spec, RUVA_TRY(core::read_command_args(call.spec, call.body)));
    Args typed = RUVA_TRY(steps.read(args));
    RUVA_TRY(call.gates.check(call.label, call.spec.gate));
    SessionCall session{call.app, call.label, std::move(store), call.sequence};
    if (!steps.sent_again) return core::CommandOutput(RUVA_TRY(steps.run(session, typed)));
    return core::CommandOutput(RUVA_TRY(run_later_write(session, [&] { return steps.run(session, typed); })));
  };
}
}  // namespace detail

// An asynchronous session command.
template <class Args>
void define_session_command(core::CommandTable& table, std::string_view name, SessionCommandSteps<Args> steps) {
  table.define_framed(name, detail::session_frame(std::move(steps), /*takes_store=*/true), session_refusal_code);
}

// The synchronous session command: it runs on the event loop and takes no SessionStore.
template <class Args>
void define_sync_session_command(core::CommandTable& table, std::string_view name, SessionCommandSteps<Args> steps) {
  table.define_framed(name, detail::session_frame(std::move(steps), /*takes_store=*/false), session_refusal_code);
}

}  // namespace ruva::sessions
