#pragma once
// The three ownership maps of AppState, through which each chat session is owned by at most one
// window. Whoever holds more than one of them takes them in the order session_owners ->
// window_sessions -> window_claim_orders.
#include <map>
#include <optional>
#include <string>

#include "core/app_state.hpp"
#include "core/claim_order.hpp"

namespace ruva::core {

// With the caller holding `window_claim_orders`: false when `order` is stale (the same page has
// a later one stored for the label); else stores it for the label and answers true.
bool accept_claim_order(std::map<Label, ClaimOrder>& window_claim_orders, const Label& label, const ClaimOrder& order);

// Releases the session `label` owns. With an order, only when it is not stale (and it stays
// stored); without one, the label's stored order goes too. A broken lock or no AppState: no change.
void release_window_sessions(const fw::App& app, const Label& label, const std::optional<ClaimOrder>& order);

}  // namespace ruva::core
