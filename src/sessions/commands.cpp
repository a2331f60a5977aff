/*
 * Turns session requests from a window into work on the session store and on window ownership, and
 * shapes the answers as JSON. Each command is a pair of functions: a reader that fills a typed
 * struct from the checked arguments, and a body that the frame runs once the window gate has
 * passed; the registration at the end ties the pairs to their names. Data goes from struct to
 * store call to answer, and ownership and events come after the store call has given up its lock.
 * Events are sent with their own failure ignored, because the store work is already done by then.
 */
#include "sessions/commands.hpp"

#include "core/json_events.hpp"
#include "core/session_ownership.hpp"
#include "core/text_actions.hpp"
#include "core/window_actions.hpp"
#include "sessions/attachments.hpp"
#include "sessions/changes.hpp"
#include "sessions/command_frame.hpp"
#include "sessions/history.hpp"
#include "sessions/maintenance.hpp"
#include "sessions/ownership.hpp"
#include "sessions/persist.hpp"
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
  ClaimArgs out;
  // Read without a null test, so the table's check must have made sure of a string; only the order
  // may be absent.
  out.session_id = args.at(0).get<std::string>();
  out.order = RUVA_TRY(args.optional_object(1, read_claim_order));
  return out;
}

// The lock lives in the local handle and goes when this returns, so the claim that follows does
// not hold the database. The step gives true when a row was found.
util::Result<bool> session_row_exists(SessionStore& store, const std::string& session_id) {
  auto db = RUVA_TRY(lock_session_db(store));
  auto statement = RUVA_TRY(db->prepare("SELECT 1 FROM sessions WHERE id = ?1"));
  RUVA_TRY(statement.bind_all(session_id));
  return statement.step();
}

// The owner is filled in only for Foreign; the other statuses leave it empty.
util::Json claim_result(ClaimStatus status, std::optional<std::string> owner = std::nullopt) {
  return to_json(ClaimSessionResult{status, std::move(owner)});
}

// The order is tested twice: here, to spare an overtaken call the row lookup, and again inside
// claim_session_for_window, since another claim can arrive while the row is being looked up. A
// call without an order skips the first test.
util::Result<util::Json> claim_session(SessionCall& call, ClaimArgs& args) {
  if (args.order) {
    // A call overtaken by a later one of its page is answered before any database work.
    auto state = core::app_state_get(call.app);
    if (!state) return util::fail(kOwnershipUnavailable);
    auto orders = state->window_claim_orders.lock();
    // A lock that cannot be had answers Stale just like a refused order. The lock ends with this
    // block, before the database is touched.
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
    // Foreign leaves the switch for the steps below, which need the owner's label.
    case ClaimOutcome::Kind::Foreign: break;
  }
  // The session is open elsewhere: that window comes to the front instead.
  RUVA_TRY(core::queue_show_window(call.app, outcome.owner));
  // Reached only after the other window's request to show was queued; a failure there fails the
  // command instead of answering Foreign.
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

// ---- persist_session_turn / persist_session_view ------------------------------------------------

struct TurnArgs {
  PersistTurnDto request;
  // Counts only for the claim after the turn is stored; the store itself goes by the call's
  // sequence.
  std::optional<ClaimOrder> order;
};

util::Result<TurnArgs> read_turn_args(const SessionArgs& args) {
  TurnArgs out;
  out.request = RUVA_TRY(args.object(0, read_persist_turn));
  out.order = RUVA_TRY(args.optional_object(1, read_claim_order));
  return out;
}

// The size check comes first so that an oversized turn never waits for the store. When the store
// refuses or fails, the command ends there, with no claim and no event.
util::Result<util::Json> persist_session_turn(SessionCall& call, TurnArgs& args) {
  RUVA_TRY(check_turn_size(args.request));
  RUVA_TRY(store_session_turn(*call.store, args.request, call.sequence));
  // Ownership after the database lock is released; the turn is stored whatever the claim says.
  auto live = live_chat_windows(call.app);
  // A window with a text action stores its turn but does not claim the session.
  if (core::text_action_kind(call.app, call.label) == core::kNoTextAction) {
    // Missing state skips the claim rather than failing: the turn is already stored, and an error
    // would report it as lost.
    if (auto state = core::app_state_get(call.app))
      (void)claim_session_for_window(*state, call.label, args.request.session_id, live, args.order);
  }
  (void)core::emit_unit_event(call.app, "sessions-changed");
  return nullptr;
}

struct ViewArgs {
  SessionViewDto request;
};

util::Result<ViewArgs> read_view_args(const SessionArgs& args) {
  return ViewArgs{RUVA_TRY(args.object(0, read_session_view))};
}

// Answers with the store's own result, and unlike a turn it makes no claim and sends no event.
util::Result<util::Json> persist_session_view(SessionCall& call, ViewArgs& args) {
  RUVA_TRY(check_view_size(args.request));
  return RUVA_TRY(store_session_view(*call.store, args.request, call.sequence));
}

// ---- list_sessions / load_session ---------------------------------------------------------------

util::Result<ListRequest> read_list_args(const SessionArgs& args) {
  ListRequest request;
  // A null argument leaves the field at the default that ListRequest gives it; the same goes for
  // limit and offset.
  if (!args.at(0).is_null()) request.query = args.at(0).get<std::string>();
  if (!args.at(1).is_null()) request.limit = args.at(1).get<std::int64_t>();
  if (!args.at(2).is_null()) request.offset = args.at(2).get<std::int64_t>();
  return request;
}

util::Result<util::Json> list_sessions(SessionCall& call, ListRequest& request) {
  return to_json(RUVA_TRY(list_session_page(*call.store, request)));
}

struct LoadArgs {
  std::string id;
};

util::Result<LoadArgs> read_load_args(const SessionArgs& args) { return LoadArgs{args.at(0).get<std::string>()}; }

util::Result<util::Json> load_session(SessionCall& call, LoadArgs& args) {
  auto loaded = RUVA_TRY(load_stored_session(*call.store, args.id));
  // An unknown id is answered with null, not with an error.
  if (!loaded) return nullptr;
  return to_json(*loaded);
}

// ---- rename_session / set_session_model_title / delete_session ----------------------------------

struct TitleArgs {
  std::string id;
  std::string title;
};

util::Result<TitleArgs> read_title_args(const SessionArgs& args) {
  return TitleArgs{args.at(0).get<std::string>(), args.at(1).get<std::string>()};
}

// The last step shared by renaming, the model's title and deletion. For an id without a row the
// update changes 0 rows, so the answer is false and no event goes out; setting the same manual
// title again matches 1 row, so it answers true and sends the event.
util::Json changed_result(SessionCall& call, bool changed) {
  if (changed) (void)core::emit_unit_event(call.app, "sessions-changed");
  return changed;
}

// Trimming comes before the lock: "  Plan  " is stored as "Plan", while a title of blanks fails
// without reaching the store.
util::Result<util::Json> rename_session(SessionCall& call, TitleArgs& args) {
  auto title = RUVA_TRY(trimmed_session_title(args.title));
  return changed_result(call, RUVA_TRY(rename_stored_session(*call.store, args.id, title, call.sequence)));
}

// Takes effect only while the title is provisional. After a rename by the user, or a first model
// title, the update matches no row and the answer is false, which is not a failure.
util::Result<util::Json> set_session_model_title(SessionCall& call, TitleArgs& args) {
  auto title = RUVA_TRY(trimmed_session_title(args.title));
  return changed_result(call, RUVA_TRY(set_stored_model_title(*call.store, args.id, title, call.sequence)));
}

// Two events go out in order: first the one naming the session, then the general one from
// changed_result.
util::Result<util::Json> delete_session(SessionCall& call, LoadArgs& args) {
  const bool deleted = RUVA_TRY(delete_stored_session(*call.store, args.id));
  // Named, so a window that shows the deleted session leaves it instead of writing it again.
  if (deleted) (void)core::emit_json_event(call.app, "session-deleted", args.id);
  return changed_result(call, deleted);
}

// The frame's template needs an argument type even where a command takes none.
struct NoArgs {};

util::Result<NoArgs> read_no_args(const SessionArgs&) { return NoArgs{}; }

// The factory reset's store step: one deletion of everything, so that nothing sent meanwhile or
// before survives it. Answers how many sessions went; a file left behind fails it, after the
// windows have learnt which sessions went.
util::Result<util::Json> delete_all_sessions(SessionCall& call, NoArgs&) {
  // A failure here ends the command before any event; trouble with leftover files comes inside the
  // result instead, so the events below still go out.
  auto reset = RUVA_TRY(delete_all_stored_sessions(*call.store, call.sequence));
  // With three sessions deleted, windows get three of these, then one general event, and the
  // answer is 3.
  for (const auto& id : reset.deleted) (void)core::emit_json_event(call.app, "session-deleted", id);
  (void)core::emit_unit_event(call.app, "sessions-changed");
  RUVA_TRY(reset.files);
  return reset.deleted.size();
}

// ---- store_attachment / read_attachment ----------------------------------------------------------

struct StoreArgs {
  StoreAttachmentDto request;
};

util::Result<StoreArgs> read_store_args(const SessionArgs& args) {
  return StoreArgs{RUVA_TRY(args.object(0, read_store_attachment))};
}

// An attachment sent before the last reset fails with kSessionDeleted, which the frame codes as
// "session-deleted", so the page stops sending it.
util::Result<util::Json> store_attachment(SessionCall& call, StoreArgs& args) {
  RUVA_TRY(check_attachment_size(args.request));
  return to_json(RUVA_TRY(store_attachment_file(*call.store, args.request, call.sequence)));
}

struct ReadArgs {
  std::string sha256;
};

util::Result<ReadArgs> read_read_args(const SessionArgs& args) { return ReadArgs{args.at(0).get<std::string>()}; }

util::Result<util::Json> read_attachment(SessionCall& call, ReadArgs& args) {
  auto data = RUVA_TRY(read_attachment_file(*call.store, args.sha256));
  // Null stands for an attachment that is not there; real failures have already returned above.
  if (!data) return nullptr;
  return to_json(*data);
}

// ---- start_background_maintenance ----------------------------------------------------------------

struct MaintenanceArgs {
  // Stays empty when the argument is null, and is handed on like that.
  std::optional<std::uint64_t> retention_days;
  std::vector<std::string> open_session_ids;
};

util::Result<MaintenanceArgs> read_maintenance_args(const SessionArgs& args) {
  MaintenanceArgs out;
  if (!args.at(0).is_null()) out.retention_days = args.at(0).get<std::uint64_t>();
  out.open_session_ids = args.at(1).get<std::vector<std::string>>();
  return out;
}

// The protected ids are worked out from the app and the page's list before the store is used. The
// event goes out only when the run answers true.
util::Result<util::Json> start_background_maintenance(SessionCall& call, MaintenanceArgs& args) {
  auto protected_ids = protected_session_ids(call.app, std::move(args.open_session_ids));
  if (RUVA_TRY(run_background_maintenance(*call.store, args.retention_days, protected_ids)))
    (void)core::emit_unit_event(call.app, "sessions-changed");
  return nullptr;
}

}  // namespace

// The writes marked sent_again run through run_later_write, and each of them also hands its
// sequence to the store, so one sent before a reset can be told apart.
void register_session_commands(core::CommandTable& table) {
  define_session_command<TurnArgs>(table, "persist_session_turn",
                                   {read_turn_args, persist_session_turn, /*sent_again=*/true});
  define_session_command<ViewArgs>(table, "persist_session_view",
                                   {read_view_args, persist_session_view, /*sent_again=*/true});
  define_session_command<ListRequest>(table, "list_sessions", {read_list_args, list_sessions});
  define_session_command<LoadArgs>(table, "load_session", {read_load_args, load_session});
  define_session_command<ClaimArgs>(table, "claim_session", {read_claim_args, claim_session});
  define_session_command<TitleArgs>(table, "rename_session", {read_title_args, rename_session});
  define_session_command<TitleArgs>(table, "set_session_model_title",
                                    {read_title_args, set_session_model_title, /*sent_again=*/true});
  define_session_command<LoadArgs>(table, "delete_session", {read_load_args, delete_session});
  define_session_command<NoArgs>(table, "delete_all_sessions", {read_no_args, delete_all_sessions});
  define_session_command<StoreArgs>(table, "store_attachment",
                                    {read_store_args, store_attachment, /*sent_again=*/true});
  define_session_command<ReadArgs>(table, "read_attachment", {read_read_args, read_attachment});
  define_session_command<MaintenanceArgs>(table, "start_background_maintenance",
                                          {read_maintenance_args, start_background_maintenance});
  // Runs on the event loop without a store: call.store is null in this body, so it must not do
  // database work.
  define_sync_session_command<ReleaseArgs>(table, "release_window_session",
                                           {read_release_args, release_window_session});
}

}  // namespace ruva::sessions
