#pragma once
// Which chat window owns which stored session: each session is open in at most one window.
// The three AppState maps are taken in the order session_owners -> window_sessions ->
// window_claim_orders, and never held while waiting for anything else.
#include <optional>
#include <set>
#include <string>

#include "core/app_state.hpp"
#include "core/claim_order.hpp"

namespace ruva::sessions {

struct ClaimOutcome {
  enum class Kind { Claimed, Foreign, Stale };
  Kind kind = Kind::Claimed;
  core::Label owner;  // with Foreign: the window that holds the session
};

// The labels of every chat window that exists now, hidden ones included.
std::set<core::Label> live_chat_windows(const fw::App& app);

// Claims `session_id` for `label`: forgets windows that are not live, checks `order`, then keeps
// the caller's own claim, answers another live owner, or takes the session over (the caller's
// previous session is then freed). A broken lock answers Foreign with the caller's own label.
ClaimOutcome claim_session_for_window(core::AppState& state, const core::Label& label, const std::string& session_id,
                                      const std::set<core::Label>& live, const std::optional<core::ClaimOrder>& order);

}  // namespace ruva::sessions
