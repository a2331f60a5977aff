/*
 * Turns JSON request arguments into plain structs, and structs back into JSON. Each reader works
 * through a Members, which looks up keys, checks types and carries the path of its object, so that
 * a failure deep in a list names its exact place. Lists of objects recurse: object_list makes a
 * Members for each item and hands it to the item's own reader. The first failure ends the whole
 * read, and no half-filled struct gets out. Where a type has both a reader and a writer they use
 * the same keys, so a field added to one belongs in the other too.
 */
#include "sessions/wire_types.hpp"

#include <cmath>

#include "core/command_table.hpp"

namespace ruva::sessions {

namespace {

using core::ArgType;
using util::Json;

// The members of one request object. `path` names the object inside the argument
// ("newMessages[2].") so that a failure says which member it is about.
class Members {
 public:
  // Keeps a reference to the JSON value, not a copy, so that value must outlive this object and
  // stay unchanged meanwhile.
  Members(const Json& object, std::string path) : object_(object), path_(std::move(path)) {}

  // The object itself, or the reason it is none.
  static util::Result<Members> of(const Json& value, std::string path) {
    if (!value.is_object()) {
      auto reason = core::argument_mismatch(value, ArgType::Object).value_or("");
      // The path ends in a dot, ready for a member name; cutting it off turns "newMessages[2]."
      // into the field name newMessages[2]. An empty path stands for the argument itself, and its
      // failure is the bare reason.
      return util::fail(path.empty() ? reason : "field `" + path.substr(0, path.size() - 1) + "`: " + reason);
    }
    return Members(value, std::move(path));
  }

  // The type check inside required() comes first, so the conversion is not reached with a value of
  // another type.
  util::Result<std::string> text(const char* key) const {
    return RUVA_TRY(required(key, ArgType::String))->get<std::string>();
  }
  util::Result<std::optional<std::string>> optional_text(const char* key) const {
    auto it = object_.find(key);
    // A missing key and an explicit null mean the same here. Anything else must be a string: a
    // number is a failure, not an absent value.
    if (it == object_.end() || it->is_null()) return std::nullopt;
    RUVA_TRY(check(key, *it, ArgType::String));
    return it->get<std::string>();
  }
  util::Result<std::int64_t> integer(const char* key) const {
    return RUVA_TRY(required(key, ArgType::Integer))->get<std::int64_t>();
  }
  util::Result<std::uint64_t> u64(const char* key) const {
    return RUVA_TRY(required(key, ArgType::U64))->get<std::uint64_t>();
  }
  util::Result<std::vector<std::string>> text_list(const char* key) const {
    // The reference leads into the request's own JSON tree, through the pointer required()
    // returns, so the list is not copied.
    const Json& list = *RUVA_TRY(required(key, ArgType::Array));
    std::vector<std::string> out;
    out.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
      // Entries are named by position from 0, so a bad fourth entry of visiblePath is reported as
      // visiblePath[3].
      RUVA_TRY(check(item_name(key, i), list[i], ArgType::String));
      out.push_back(list[i].get<std::string>());
    }
    return out;
  }
  // Serves each element type that has a reader taking a Members. Order and duplicates are kept,
  // and an empty array gives an empty vector.
  template <class T>
  util::Result<std::vector<T>> object_list(const char* key, util::Result<T> (*read)(const Members&)) const {
    const Json& list = *RUVA_TRY(required(key, ArgType::Array));
    std::vector<T> out;
    out.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
      // The item's path grows from this one. With path_ "newMessages[2]." and key "attachments",
      // item 0 gets "newMessages[2].attachments[0].", and a missing size in it is reported as
      // newMessages[2].attachments[0].size.
      auto item = RUVA_TRY(Members::of(list[i], path_ + item_name(key, i) + "."));
      out.push_back(RUVA_TRY(read(item)));
    }
    return out;
  }

 private:
  static std::string item_name(const char* key, std::size_t index) {
    return std::string(key) + "[" + std::to_string(index) + "]";
  }
  util::Result<void> check(const std::string& name, const Json& value, ArgType type) const {
    if (auto reason = core::argument_mismatch(value, type))
      return util::fail("field `" + path_ + name + "`: " + *reason);
    return {};
  }
  // The pointer leads into object_ and is valid only while that JSON value lives unchanged. A null
  // that is present does not count as missing; it goes on to the type check.
  util::Result<const Json*> required(const char* key, ArgType type) const {
    auto it = object_.find(key);
    if (it == object_.end()) return util::fail("missing field `" + path_ + key + "`");
    RUVA_TRY(check(key, *it, type));
    return &*it;
  }

  const Json& object_;
  std::string path_;
};

util::Result<AttachmentRefDto> read_attachment_ref(const Members& m) {
  AttachmentRefDto out;
  out.sha256 = RUVA_TRY(m.text("sha256"));
  out.name = RUVA_TRY(m.text("name"));
  out.mime = RUVA_TRY(m.text("mime"));
  out.size = RUVA_TRY(m.integer("size"));
  return out;
}

// contextJson, sourcesJson and activityJson are required while errorJson may be absent. All four
// are taken as strings and not parsed, so their content is not checked here.
util::Result<StoredMessageDto> read_stored_message(const Members& m) {
  StoredMessageDto out;
  out.id = RUVA_TRY(m.text("id"));
  out.role = RUVA_TRY(m.text("role"));
  out.content = RUVA_TRY(m.text("content"));
  out.context_json = RUVA_TRY(m.text("contextJson"));
  out.error_json = RUVA_TRY(m.optional_text("errorJson"));
  out.model_slot = RUVA_TRY(m.optional_text("modelSlot"));
  out.provider_name = RUVA_TRY(m.optional_text("providerName"));
  out.model = RUVA_TRY(m.optional_text("model"));
  out.sources_json = RUVA_TRY(m.text("sourcesJson"));
  out.search_note = RUVA_TRY(m.optional_text("searchNote"));
  out.activity_json = RUVA_TRY(m.text("activityJson"));
  out.reasoning = RUVA_TRY(m.optional_text("reasoning"));
  out.branch_id = RUVA_TRY(m.optional_text("branchId"));
  out.action = RUVA_TRY(m.optional_text("action"));
  out.action_output = RUVA_TRY(m.optional_text("actionOutput"));
  out.display_content = RUVA_TRY(m.optional_text("displayContent"));
  out.created_at = RUVA_TRY(m.text("createdAt"));
  out.attachments = RUVA_TRY(m.object_list("attachments", read_attachment_ref));
  return out;
}

util::Result<BranchAlternativeDto> read_branch_alternative(const Members& m) {
  BranchAlternativeDto out;
  out.variant_index = RUVA_TRY(m.integer("variantIndex"));
  out.message_id = RUVA_TRY(m.text("messageId"));
  out.tail_ids = RUVA_TRY(m.text_list("tailIds"));
  return out;
}

// selectedIndex is taken as given; it is not compared with the alternatives read after it.
util::Result<BranchSetDto> read_branch_set(const Members& m) {
  BranchSetDto out;
  out.branch_id = RUVA_TRY(m.text("branchId"));
  out.selected_index = RUVA_TRY(m.integer("selectedIndex"));
  out.alternatives = RUVA_TRY(m.object_list("alternatives", read_branch_alternative));
  return out;
}

// Presence decides, not content: an empty string is written as an empty string and only an absent
// one as null, so reading the result back gives the same optional.
Json optional_json(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

Json strings(const std::vector<std::string>& list) {
  // Starting from an explicit array makes an empty list come out as []; a default-made Json would
  // be null.
  Json out = Json::array();
  for (const auto& text : list) out.push_back(text);
  return out;
}

// Has to stand above list_json: in the unnamed namespace it is found only by ordinary lookup where
// that template is defined. The overloads declared in the header are found through the namespace
// of their argument type.
Json to_json(const BranchAlternativeDto& value) {
  return Json{{"variantIndex", value.variant_index},
              {"messageId", value.message_id},
              {"tailIds", strings(value.tail_ids)}};
}

template <class T>
Json list_json(const std::vector<T>& list) {
  Json out = Json::array();
  for (const auto& item : list) out.push_back(to_json(item));
  return out;
}

// The rank is a parameter of its own so that a loaded session can leave it out while a list entry
// passes the one it holds.
Json list_item_json(const SessionListItem& value, std::optional<double> rank) {
  Json out = Json::object();
  out["id"] = value.id;
  out["title"] = value.title;
  out["updatedAt"] = value.updated_at;
  out["messageCount"] = value.message_count;
  out["slot"] = value.slot;
  out["titleKind"] = value.title_kind;
  out["titleAttempted"] = value.title_attempted;
  // JSON has no notation for NaN or infinity, so such a rank becomes null like an absent one,
  // while 0.5 is written as 0.5. Both branches are made Json because the conditional operator
  // needs one common type.
  out["rank"] = rank && std::isfinite(*rank) ? Json(*rank) : Json(nullptr);
  return out;
}

}  // namespace

// The empty path makes failures name the bare key, as in "missing field" followed by seq. seq is
// read as unsigned, which leaves room for values above the signed 64-bit maximum.
util::Result<core::ClaimOrder> read_claim_order(const Json& value) {
  auto m = RUVA_TRY(Members::of(value, ""));
  core::ClaimOrder out;
  out.page = RUVA_TRY(m.text("page"));
  out.seq = RUVA_TRY(m.u64("seq"));
  return out;
}

util::Result<StoreAttachmentDto> read_store_attachment(const Json& value) {
  auto m = RUVA_TRY(Members::of(value, ""));
  StoreAttachmentDto out;
  out.name = RUVA_TRY(m.text("name"));
  out.mime = RUVA_TRY(m.text("mime"));
  out.base64 = RUVA_TRY(m.text("base64"));
  return out;
}

// Fields are read in the order below, so when several are bad, the first in this order is the one
// reported.
util::Result<PersistTurnDto> read_persist_turn(const Json& value) {
  auto m = RUVA_TRY(Members::of(value, ""));
  PersistTurnDto out;
  out.session_id = RUVA_TRY(m.text("sessionId"));
  out.title = RUVA_TRY(m.text("title"));
  out.title_kind = RUVA_TRY(m.text("titleKind"));
  out.started_at = RUVA_TRY(m.text("startedAt"));
  out.updated_at = RUVA_TRY(m.text("updatedAt"));
  out.slot = RUVA_TRY(m.text("slot"));
  out.model = RUVA_TRY(m.text("model"));
  out.new_messages = RUVA_TRY(m.object_list("newMessages", read_stored_message));
  out.visible_path = RUVA_TRY(m.text_list("visiblePath"));
  out.branches = RUVA_TRY(m.object_list("branches", read_branch_set));
  return out;
}

// Shares its three keys and the branch reader with read_persist_turn, so a change to the branch
// shape affects both requests.
util::Result<SessionViewDto> read_session_view(const Json& value) {
  auto m = RUVA_TRY(Members::of(value, ""));
  SessionViewDto out;
  out.session_id = RUVA_TRY(m.text("sessionId"));
  out.visible_path = RUVA_TRY(m.text_list("visiblePath"));
  out.branches = RUVA_TRY(m.object_list("branches", read_branch_set));
  return out;
}

Json to_json(const AttachmentRefDto& value) {
  return Json{{"sha256", value.sha256}, {"name", value.name}, {"mime", value.mime}, {"size", value.size}};
}

// Absent optionals stay in the object as null instead of being left out, so each message has the
// same set of keys; optional_text() reads those nulls back as absent.
Json to_json(const StoredMessageDto& value) {
  Json out = Json::object();
  out["id"] = value.id;
  out["role"] = value.role;
  out["content"] = value.content;
  out["contextJson"] = value.context_json;
  out["errorJson"] = optional_json(value.error_json);
  out["modelSlot"] = optional_json(value.model_slot);
  out["providerName"] = optional_json(value.provider_name);
  out["model"] = optional_json(value.model);
  out["sourcesJson"] = value.sources_json;
  out["searchNote"] = optional_json(value.search_note);
  out["activityJson"] = value.activity_json;
  out["reasoning"] = optional_json(value.reasoning);
  out["branchId"] = optional_json(value.branch_id);
  out["action"] = optional_json(value.action);
  out["actionOutput"] = optional_json(value.action_output);
  out["displayContent"] = optional_json(value.display_content);
  out["createdAt"] = value.created_at;
  out["attachments"] = list_json(value.attachments);
  return out;
}

Json to_json(const BranchSetDto& value) {
  return Json{{"branchId", value.branch_id},
              {"selectedIndex", value.selected_index},
              {"alternatives", list_json(value.alternatives)}};
}

Json to_json(const PersistTurnDto& value) {
  Json out = Json::object();
  out["sessionId"] = value.session_id;
  out["title"] = value.title;
  out["titleKind"] = value.title_kind;
  out["startedAt"] = value.started_at;
  out["updatedAt"] = value.updated_at;
  out["slot"] = value.slot;
  out["model"] = value.model;
  out["newMessages"] = list_json(value.new_messages);
  out["visiblePath"] = strings(value.visible_path);
  out["branches"] = list_json(value.branches);
  return out;
}

Json to_json(const SessionViewDto& value) {
  return Json{{"sessionId", value.session_id},
              {"visiblePath", strings(value.visible_path)},
              {"branches", list_json(value.branches)}};
}

Json to_json(const SessionListItem& value) { return list_item_json(value, value.rank); }

// next_offset is tested for presence, not for its value, so an offset of 0 is written as 0 and
// null means that there is none.
Json to_json(const SessionListPage& value) {
  return Json{{"sessions", list_json(value.sessions)},
              {"nextOffset", value.next_offset ? Json(*value.next_offset) : Json(nullptr)}};
}

Json to_json(const LoadedSession& value) {
  Json out = Json::object();
  out["summary"] = list_item_json(value.summary, std::nullopt);
  out["startedAt"] = value.started_at;
  out["messages"] = list_json(value.messages);
  out["visiblePath"] = strings(value.visible_path);
  out["branches"] = list_json(value.branches);
  return out;
}

Json to_json(const AttachmentData& value) {
  return Json{{"sha256", value.sha256}, {"mime", value.mime}, {"base64", value.base64}};
}

Json to_json(const ClaimSessionResult& value) {
  // Indexed by the enumerator's value, so the texts must keep the order of ClaimStatus: Claimed is
  // 0 and gives "claimed", Stale is 3 and gives "stale". A new enumerator without a text here
  // would read past the end of the array.
  static constexpr const char* kStatus[] = {"claimed", "foreign", "missing", "stale"};
  return Json{{"status", kStatus[static_cast<int>(value.status)]}, {"owner", optional_json(value.owner)}};
}

}  // namespace ruva::sessions
