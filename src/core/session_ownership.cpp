/*
 * Keeps the session maps in step when a window claims or gives up a chat session. All three locks
 * are held together until the release is complete.
 */
#include "core/session_ownership.hpp"

namespace ruva::core {

bool accept_claim_order(std::map<Label, ClaimOrder>& window_claim_orders, const Label& label, const ClaimOrder& order) {
  auto it = window_claim_orders.find(label);
  // Sequence numbers compare only within one page: after stored 5, order 4 is refused and 5
  // accepted, while another page may start lower.
  if (it != window_claim_orders.end() && it->second.page == order.page && it->second.seq > order.seq) return false;
  window_claim_orders[label] = order;
  return true;
}

void release_window_sessions(const fw::App& app, const Label& label, const std::optional<ClaimOrder>& order) {
  auto state = app_state_get(app);
  if (!state) return;
  auto owners = state->session_owners.lock();
  if (!owners) return;
  auto sessions = state->window_sessions.lock();
  if (!sessions) return;
  auto orders = state->window_claim_orders.lock();
  if (!orders) return;
  if (order) {
    if (!accept_claim_order(**orders, label, *order)) return;
  } else {
    (*orders)->erase(label);
  }
  // The extracted node still holds the session id, the key to erase in the owners map; a label
  // without a session changes nothing.
  if (auto node = (*sessions)->extract(label)) (*owners)->erase(node.mapped());
}

}  // namespace ruva::core
