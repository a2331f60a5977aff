/*
 * Checks which window owns a session and when that ownership is given up, plus the lookup of a
 * window's text action. Claim orders carry a page and a sequence number, and a release that comes
 * with an outdated order must leave the ownership maps alone. The fixture fills the shared state
 * directly through its locks, calls the function under test and reads the same maps again.
 * Poisoned locks and a missing state are covered as well.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "core/session_ownership.hpp"
#include "core/text_actions.hpp"
#include "fw/fake_app.hpp"
#include "support/poison.hpp"

using namespace ruva;

namespace {

using core::ClaimOrder;

// An order is refused only if it has the stored page and a lower number: after p1 with 5, p1 with
// 4 is refused, a repeated 5 passes, and p2 with 1 passes.
TEST(ClaimOrders, OnlyALaterOrderOfTheSamePageIsStale) {
  struct Case {
    std::optional<ClaimOrder> stored;
    ClaimOrder next;
    bool accepted;
  } cases[] = {
      {std::nullopt, {"p1", 0}, true},
      {ClaimOrder{"p1", 5}, {"p1", 4}, false},
      {ClaimOrder{"p1", 5}, {"p1", 5}, true},
      {ClaimOrder{"p1", 5}, {"p1", 6}, true},
      {ClaimOrder{"p1", 5}, {"p2", 1}, true},  // another page (a reload) starts afresh
  };
  for (const auto& c : cases) {
    std::map<core::Label, ClaimOrder> orders;
    if (c.stored) orders["chat-1"] = *c.stored;
    EXPECT_EQ(core::accept_claim_order(orders, "chat-1", c.next), c.accepted) << c.next.page << c.next.seq;
    // An accepted order replaces the stored one and a refused one leaves it. A refused row
    // therefore needs a stored order, or this reads an empty optional.
    const auto& kept = c.accepted ? c.next : *c.stored;
    EXPECT_EQ(orders.at("chat-1").page, kept.page);
    EXPECT_EQ(orders.at("chat-1").seq, kept.seq);
  }
}

struct Owned : testing::Test {
  testing_support::RunningApp running;
  std::shared_ptr<core::AppState> state = std::make_shared<core::AppState>();
  void SetUp() override {
    running.app().manage(state);
    (**state->session_owners.lock())["s1"] = "chat-1";
    (**state->window_sessions.lock())["chat-1"] = "s1";
    (**state->window_claim_orders.lock())["chat-1"] = ClaimOrder{"p1", 5};
  }
  // True only while both directions of the link exist, so false alone does not prove that both are
  // gone.
  bool owned() {
    return (**state->session_owners.lock()).contains("s1") && (**state->window_sessions.lock()).contains("chat-1");
  }
};

TEST_F(Owned, AStaleReleaseChangesNothingAnAcceptedOneKeepsItsOrder) {
  core::release_window_sessions(running.app(), "chat-1", ClaimOrder{"p1", 4});
  EXPECT_TRUE(owned());
  core::release_window_sessions(running.app(), "chat-1", ClaimOrder{"p1", 5});
  EXPECT_FALSE(owned());
  EXPECT_TRUE((**state->session_owners.lock()).empty());
  EXPECT_EQ((**state->window_claim_orders.lock()).at("chat-1").seq, 5u);
}

TEST_F(Owned, AReleaseWithoutAnOrderForgetsTheStoredOne) {
  core::release_window_sessions(running.app(), "chat-1", std::nullopt);
  EXPECT_FALSE(owned());
  EXPECT_FALSE((**state->window_claim_orders.lock()).contains("chat-1"));
}

// The poisoned lock guards only the claim orders, so owned() can still read the other two maps and
// show that the release stopped before touching them.
TEST_F(Owned, ABrokenLockChangesNothing) {
  testing_support::poison(state->window_claim_orders);
  core::release_window_sessions(running.app(), "chat-1", std::nullopt);
  EXPECT_TRUE(owned());
}

TEST(TextActions, KindOrNoneAlsoWhenTheStateIsMissingOrBroken) {
  testing_support::RunningApp running;
  // Asked before any state is managed; the same fallback must come back for an unknown window and
  // a poisoned lock.
  EXPECT_EQ(core::text_action_kind(running.app(), "chat-1"), core::kNoTextAction);
  auto state = std::make_shared<core::AppState>();
  running.app().manage(state);
  (**state->text_actions.lock())["chat-1"] = core::TextAction{.kind = 3};
  EXPECT_EQ(core::text_action_kind(running.app(), "chat-1"), 3);
  EXPECT_EQ(core::text_action_kind(running.app(), "chat-2"), core::kNoTextAction);
  testing_support::poison(state->text_actions);
  EXPECT_EQ(core::text_action_kind(running.app(), "chat-1"), core::kNoTextAction);
}

}  // namespace
