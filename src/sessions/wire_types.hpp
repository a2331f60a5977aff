#pragma once
// The JSON shapes the session commands exchange with the pages. Requests are read by exact
// camelCase key: keys not listed are ignored, a missing or null optional value is absent, and a
// missing required key or a value of the wrong type is a failure whose text is the reason
// (the caller puts it into the argument error). Results keep the listed key order and write an
// absent value as null.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/claim_order.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace ruva::sessions {

struct StoreAttachmentDto {
  std::string name;
  std::string mime;
  std::string base64;
};

struct AttachmentRefDto {
  std::string sha256;
  std::string name;
  std::string mime;
  std::int64_t size = 0;
};

// The "...Json" members are the pages' JSON text, kept as opaque text.
struct StoredMessageDto {
  std::string id;
  std::string role;
  std::string content;
  std::string context_json;
  std::optional<std::string> error_json;
  std::optional<std::string> model_slot;
  std::optional<std::string> provider_name;
  std::optional<std::string> model;
  std::string sources_json;
  std::optional<std::string> search_note;
  std::string activity_json;
  std::optional<std::string> reasoning;
  std::optional<std::string> branch_id;
  std::optional<std::string> action;
  std::optional<std::string> action_output;
  std::optional<std::string> display_content;
  std::string created_at;
  std::vector<AttachmentRefDto> attachments;
};

struct BranchAlternativeDto {
  std::int64_t variant_index = 0;
  std::string message_id;
  std::vector<std::string> tail_ids;
};

struct BranchSetDto {
  std::string branch_id;
  std::int64_t selected_index = 0;
  std::vector<BranchAlternativeDto> alternatives;
};

struct PersistTurnDto {
  std::string session_id;
  std::string title;
  std::string title_kind;
  std::string started_at;
  std::string updated_at;
  std::string slot;
  std::string model;
  std::vector<StoredMessageDto> new_messages;
  std::vector<std::string> visible_path;
  std::vector<BranchSetDto> branches;
};

struct SessionViewDto {
  std::string session_id;
  std::vector<std::string> visible_path;
  std::vector<BranchSetDto> branches;
};

struct SessionListItem {
  std::string id;
  std::string title;
  std::string updated_at;
  std::int64_t message_count = 0;
  std::string slot;
  std::string title_kind;
  bool title_attempted = false;
  std::optional<double> rank;  // written as null when absent or not finite
};

struct SessionListPage {
  std::vector<SessionListItem> sessions;
  std::optional<std::int64_t> next_offset;
};

struct LoadedSession {
  SessionListItem summary;  // its rank is written as null
  std::string started_at;
  std::vector<StoredMessageDto> messages;
  std::vector<std::string> visible_path;
  std::vector<BranchSetDto> branches;
};

struct AttachmentData {
  std::string sha256;
  std::string mime;
  std::string base64;
};

enum class ClaimStatus { Claimed, Foreign, Missing, Stale };

struct ClaimSessionResult {
  ClaimStatus status = ClaimStatus::Claimed;
  std::optional<std::string> owner;  // the owning window with Foreign
};

// Requests. The argument must be a JSON object (the command table checks that first).
util::Result<core::ClaimOrder> read_claim_order(const util::Json& value);
util::Result<StoreAttachmentDto> read_store_attachment(const util::Json& value);
util::Result<PersistTurnDto> read_persist_turn(const util::Json& value);
util::Result<SessionViewDto> read_session_view(const util::Json& value);

// Results (and the requests in their re-encoded form).
util::Json to_json(const AttachmentRefDto& value);
util::Json to_json(const StoredMessageDto& value);
util::Json to_json(const BranchSetDto& value);
util::Json to_json(const PersistTurnDto& value);
util::Json to_json(const SessionViewDto& value);
util::Json to_json(const SessionListItem& value);
util::Json to_json(const SessionListPage& value);
util::Json to_json(const LoadedSession& value);
util::Json to_json(const AttachmentData& value);
util::Json to_json(const ClaimSessionResult& value);

}  // namespace ruva::sessions
