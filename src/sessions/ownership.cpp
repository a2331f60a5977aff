/*
 * Binds a session to at most one live chat window, and a window to one session. A claim takes all
 * three locks, drops what closed windows left behind, turns away outdated claims, and only then
 * compares owners and rebinds. The owner map and the window map mirror each other, so a change to
 * one needs its counterpart in the other.
 */
#include "sessions/ownership.hpp"

#include "core/session_ownership.hpp"

namespace ruva::sessions {

namespace {
constexpr std::string_view kChatPrefix = "chat-";
}  // namespace

std::set<core::Label> live_chat_windows(const fw::App& app) {
  std::set<core::Label> live;
  for (auto& label : app.window_labels())
    if (label.starts_with(kChatPrefix)) live.insert(std::move(label));
  return live;
}

ClaimOutcome claim_session_for_window(core::AppState& state, const core::Label& label, const std::string& session_id,
                                      const std::set<core::Label>& live, const std::optional<core::ClaimOrder>& order) {
  // A Foreign outcome that names the claiming window itself means a lock failed, as a real foreign
  // owner has another label.
  const ClaimOutcome broken{ClaimOutcome::Kind::Foreign, label};
  auto owners_lock = state.session_owners.lock();
  if (!owners_lock) return broken;
  auto sessions_lock = state.window_sessions.lock();
  if (!sessions_lock) return broken;
  auto orders_lock = state.window_claim_orders.lock();
  if (!orders_lock) return broken;
  auto& owners = **owners_lock;
  auto& sessions = **sessions_lock;
  auto& orders = **orders_lock;

  std::erase_if(owners, [&](const auto& entry) { return !live.contains(entry.second); });
  std::erase_if(sessions, [&](const auto& entry) { return !live.contains(entry.first); });
  // The claimant's last order survives even if `live` lacks its label, so the check below can
  // still compare with it.
  std::erase_if(orders, [&](const auto& entry) { return entry.first != label && !live.contains(entry.first); });

  if (order && !core::accept_claim_order(orders, label, *order)) return {ClaimOutcome::Kind::Stale, {}};

  if (auto owner = owners.find(session_id); owner != owners.end()) {
    if (owner->second == label) return {ClaimOutcome::Kind::Claimed, {}};
    if (live.contains(owner->second)) return {ClaimOutcome::Kind::Foreign, owner->second};
  }
  // If chat-1 holds s1 and claims s2, try_emplace leaves s1 in place; s1 then loses its owner,
  // becoming free for other windows, and both maps pair chat-1 with s2.
  auto [held, fresh] = sessions.try_emplace(label, session_id);
  if (!fresh && held->second != session_id) {
    owners.erase(held->second);
    held->second = session_id;
  }
  owners[session_id] = label;
  return {ClaimOutcome::Kind::Claimed, {}};
}

}  // namespace ruva::sessions
