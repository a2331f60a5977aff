#include "sessions/commands.hpp"

#include "core/session_ownership.hpp"
#include "core/window_actions.hpp"
#include "sessions/command_frame.hpp"
#include "sessions/ownership.hpp"
#include "sessions/wire_types.hpp"

namespace ruva::sessions {

namespace {

using core::ClaimOrder;

// ---- claim_session ----------------------------------------------------------------------------

struct ClaimArgs {
  std::string session_id;
  std::optional<ClaimOrder> order;
};

util::Result<ClaimArgs> read_claim_args(const SessionArgs& args) {
  return ClaimArgs{args.at(0).get<std::string>(), RUVA_TRY(args.optional_object(1, read_claim_order))};
}

util::Result<bool> session_row_exists(SessionStore& store, const std::string& session_id) {
  auto db = RUVA_TRY(lock_session_db(store));
  auto statement = RUVA_TRY(db->prepare("SELECT 1 FROM sessions WHERE id = ?1"));
  RUVA_TRY(statement.bind_all(session_id));
  return statement.step();
}

util::Json claim_result(ClaimStatus status, std::optional<std::string> owner = std::nullopt) {
  return to_json(ClaimSessionResult{status, std::move(owner)});
}

util::Result<util::Json> claim_session(SessionCall& call, ClaimArgs& args) {
  if (args.order) {
    // A call overtaken by a later one of its page is answered before any database work.
    auto state = core::app_state_get(call.app);
    if (!state) return util::fail(kOwnershipUnavailable);
    auto orders = state->window_claim_orders.lock();
    if (!orders || !core::accept_claim_order(**orders, call.label, *args.order))
      return claim_result(ClaimStatus::Stale);
  }
  if (!RUVA_TRY(session_row_exists(*call.store, args.session_id))) return claim_result(ClaimStatus::Missing);

  auto live = live_chat_windows(call.app);
  auto state = core::app_state_get(call.app);
  if (!state) return util::fail(kOwnershipUnavailable);
  auto outcome = claim_session_for_window(*state, call.label, args.session_id, live, args.order);
  switch (outcome.kind) {
    case ClaimOutcome::Kind::Claimed: return claim_result(ClaimStatus::Claimed);
    case ClaimOutcome::Kind::Stale: return claim_result(ClaimStatus::Stale);
    case ClaimOutcome::Kind::Foreign: break;
  }
  // The session is open elsewhere: that window comes to the front instead.
  RUVA_TRY(core::queue_show_window(call.app, outcome.owner));
  return claim_result(ClaimStatus::Foreign, outcome.owner);
}

// ---- release_window_session -------------------------------------------------------------------

struct ReleaseArgs {
  std::optional<ClaimOrder> order;
};

util::Result<ReleaseArgs> read_release_args(const SessionArgs& args) {
  return ReleaseArgs{RUVA_TRY(args.optional_object(0, read_claim_order))};
}

util::Result<util::Json> release_window_session(SessionCall& call, ReleaseArgs& args) {
  core::release_window_sessions(call.app, call.label, args.order);
  return nullptr;
}

}  // namespace

void register_session_commands(core::CommandTable& table) {
  define_session_command<ClaimArgs>(table, "claim_session", {read_claim_args, claim_session});
  define_sync_session_command<ReleaseArgs>(table, "release_window_session",
                                           {read_release_args, release_window_session});
}

}  // namespace ruva::sessions
