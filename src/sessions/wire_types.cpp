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
  Members(const Json& object, std::string path) : object_(object), path_(std::move(path)) {}

  // The object itself, or the reason it is none.
  static util::Result<Members> of(const Json& value, std::string path) {
    if (!value.is_object()) {
      auto reason = core::argument_mismatch(value, ArgType::Object).value_or("");
      return util::fail(path.empty() ? reason : "field `" + path.substr(0, path.size() - 1) + "`: " + reason);
    }
    return Members(value, std::move(path));
  }

  util::Result<std::string> text(const char* key) const {
    return RUVA_TRY(required(key, ArgType::String))->get<std::string>();
  }
  util::Result<std::optional<std::string>> optional_text(const char* key) const {
    auto it = object_.find(key);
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
    const Json& list = *RUVA_TRY(required(key, ArgType::Array));
    std::vector<std::string> out;
    out.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
      RUVA_TRY(check(item_name(key, i), list[i], ArgType::String));
      out.push_back(list[i].get<std::string>());
    }
    return out;
  }
  template <class T>
  util::Result<std::vector<T>> object_list(const char* key, util::Result<T> (*read)(const Members&)) const {
    const Json& list = *RUVA_TRY(required(key, ArgType::Array));
    std::vector<T> out;
    out.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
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
  util::Result<const Json*> required(const char* key, ArgType type) const {
    auto it = object_.find(key);
    if (it == object_.end()) return util::fail("missing field `" + path_ + key + "`");
    RUVA_TRY(check(key, *it, type));
    return &*it;
  }

  const Json& object_;
  std::string path_;
};

// Every reader takes its members into locals before it builds the value: g++ 12 does not destroy
// the members already built when RUVA_TRY returns from inside a braced initialiser, so a request
// refused at a later member leaked the earlier ones.
util::Result<AttachmentRefDto> read_attachment_ref(const Members& m) {
  auto sha256 = RUVA_TRY(m.text("sha256"));
  auto name = RUVA_TRY(m.text("name"));
  auto mime = RUVA_TRY(m.text("mime"));
  auto size = RUVA_TRY(m.integer("size"));
  return AttachmentRefDto{.sha256 = std::move(sha256), .name = std::move(name), .mime = std::move(mime), .size = size};
}

util::Result<StoredMessageDto> read_stored_message(const Members& m) {
  auto id = RUVA_TRY(m.text("id"));
  auto role = RUVA_TRY(m.text("role"));
  auto content = RUVA_TRY(m.text("content"));
  auto context_json = RUVA_TRY(m.text("contextJson"));
  auto error_json = RUVA_TRY(m.optional_text("errorJson"));
  auto model_slot = RUVA_TRY(m.optional_text("modelSlot"));
  auto provider_name = RUVA_TRY(m.optional_text("providerName"));
  auto model = RUVA_TRY(m.optional_text("model"));
  auto sources_json = RUVA_TRY(m.text("sourcesJson"));
  auto search_note = RUVA_TRY(m.optional_text("searchNote"));
  auto activity_json = RUVA_TRY(m.text("activityJson"));
  auto reasoning = RUVA_TRY(m.optional_text("reasoning"));
  auto branch_id = RUVA_TRY(m.optional_text("branchId"));
  auto action = RUVA_TRY(m.optional_text("action"));
  auto action_output = RUVA_TRY(m.optional_text("actionOutput"));
  auto display_content = RUVA_TRY(m.optional_text("displayContent"));
  auto created_at = RUVA_TRY(m.text("createdAt"));
  auto attachments = RUVA_TRY(m.object_list("attachments", read_attachment_ref));
  return StoredMessageDto{.id = std::move(id),
                          .role = std::move(role),
                          .content = std::move(content),
                          .context_json = std::move(context_json),
                          .error_json = std::move(error_json),
                          .model_slot = std::move(model_slot),
                          .provider_name = std::move(provider_name),
                          .model = std::move(model),
                          .sources_json = std::move(sources_json),
                          .search_note = std::move(search_note),
                          .activity_json = std::move(activity_json),
                          .reasoning = std::move(reasoning),
                          .branch_id = std::move(branch_id),
                          .action = std::move(action),
                          .action_output = std::move(action_output),
                          .display_content = std::move(display_content),
                          .created_at = std::move(created_at),
                          .attachments = std::move(attachments)};
}

util::Result<BranchAlternativeDto> read_branch_alternative(const Members& m) {
  auto variant_index = RUVA_TRY(m.integer("variantIndex"));
  auto message_id = RUVA_TRY(m.text("messageId"));
  auto tail_ids = RUVA_TRY(m.text_list("tailIds"));
  return BranchAlternativeDto{
      .variant_index = variant_index, .message_id = std::move(message_id), .tail_ids = std::move(tail_ids)};
}

util::Result<BranchSetDto> read_branch_set(const Members& m) {
  auto branch_id = RUVA_TRY(m.text("branchId"));
  auto selected_index = RUVA_TRY(m.integer("selectedIndex"));
  auto alternatives = RUVA_TRY(m.object_list("alternatives", read_branch_alternative));
  return BranchSetDto{
      .branch_id = std::move(branch_id), .selected_index = selected_index, .alternatives = std::move(alternatives)};
}

Json optional_json(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

Json strings(const std::vector<std::string>& list) {
  Json out = Json::array();
  for (const auto& text : list) out.push_back(text);
  return out;
}

Json to_json(const BranchAlternativeDto& value) {
  return Json{
      {"variantIndex", value.variant_index}, {"messageId", value.message_id}, {"tailIds", strings(value.tail_ids)}};
}

template <class T>
Json list_json(const std::vector<T>& list) {
  Json out = Json::array();
  for (const auto& item : list) out.push_back(to_json(item));
  return out;
}

Json list_item_json(const SessionListItem& value, std::optional<double> rank) {
  Json out = Json::object();
  out["id"] = value.id;
  out["title"] = value.title;
  out["updatedAt"] = value.updated_at;
  out["messageCount"] = value.message_count;
  out["slot"] = value.slot;
  out["titleKind"] = value.title_kind;
  out["titleAttempted"] = value.title_attempted;
  out["rank"] = rank && std::isfinite(*rank) ? Json(*rank) : Json(nullptr);
  return out;
}

}  // namespace

util::Result<core::ClaimOrder> read_claim_order(const Json& value) {
  auto m = RUVA_TRY(Members::of(value, ""));
  auto page = RUVA_TRY(m.text("page"));
  auto seq = RUVA_TRY(m.u64("seq"));
  return core::ClaimOrder{.page = std::move(page), .seq = seq};
}

util::Result<StoreAttachmentDto> read_store_attachment(const Json& value) {
  auto m = RUVA_TRY(Members::of(value, ""));
  auto name = RUVA_TRY(m.text("name"));
  auto mime = RUVA_TRY(m.text("mime"));
  auto base64 = RUVA_TRY(m.text("base64"));
  return StoreAttachmentDto{.name = std::move(name), .mime = std::move(mime), .base64 = std::move(base64)};
}

util::Result<PersistTurnDto> read_persist_turn(const Json& value) {
  auto m = RUVA_TRY(Members::of(value, ""));
  auto session_id = RUVA_TRY(m.text("sessionId"));
  auto title = RUVA_TRY(m.text("title"));
  auto title_kind = RUVA_TRY(m.text("titleKind"));
  auto started_at = RUVA_TRY(m.text("startedAt"));
  auto updated_at = RUVA_TRY(m.text("updatedAt"));
  auto slot = RUVA_TRY(m.text("slot"));
  auto model = RUVA_TRY(m.text("model"));
  auto new_messages = RUVA_TRY(m.object_list("newMessages", read_stored_message));
  auto visible_path = RUVA_TRY(m.text_list("visiblePath"));
  auto branches = RUVA_TRY(m.object_list("branches", read_branch_set));
  return PersistTurnDto{.session_id = std::move(session_id),
                        .title = std::move(title),
                        .title_kind = std::move(title_kind),
                        .started_at = std::move(started_at),
                        .updated_at = std::move(updated_at),
                        .slot = std::move(slot),
                        .model = std::move(model),
                        .new_messages = std::move(new_messages),
                        .visible_path = std::move(visible_path),
                        .branches = std::move(branches)};
}

util::Result<SessionViewDto> read_session_view(const Json& value) {
  auto m = RUVA_TRY(Members::of(value, ""));
  auto session_id = RUVA_TRY(m.text("sessionId"));
  auto visible_path = RUVA_TRY(m.text_list("visiblePath"));
  auto branches = RUVA_TRY(m.object_list("branches", read_branch_set));
  return SessionViewDto{
      .session_id = std::move(session_id), .visible_path = std::move(visible_path), .branches = std::move(branches)};
}

Json to_json(const AttachmentRefDto& value) {
  return Json{{"sha256", value.sha256}, {"name", value.name}, {"mime", value.mime}, {"size", value.size}};
}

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
  static constexpr const char* kStatus[] = {"claimed", "foreign", "missing", "stale"};
  return Json{{"status", kStatus[static_cast<int>(value.status)]}, {"owner", optional_json(value.owner)}};
}

}  // namespace ruva::sessions
