#include "util/json.hpp"

#include <set>
#include <vector>

namespace ruva::util {

std::expected<Json, std::string> parse_json(std::string_view text, DuplicateKeys duplicates) {
  std::vector<std::set<std::string>> open_objects;
  std::string duplicate;
  auto callback = [&](int, Json::parse_event_t event, Json& parsed) {
    if (duplicates == DuplicateKeys::Allow) return true;
    switch (event) {
      case Json::parse_event_t::object_start:
        open_objects.emplace_back();
        break;
      case Json::parse_event_t::object_end:
        open_objects.pop_back();
        break;
      case Json::parse_event_t::key:
        if (!open_objects.back().insert(parsed.get<std::string>()).second && duplicate.empty())
          duplicate = parsed.get<std::string>();
        break;
      default:
        break;
    }
    return true;
  };
  try {
    Json value = Json::parse(text.begin(), text.end(), callback);
    if (!duplicate.empty()) return std::unexpected("duplicate key `" + duplicate + "`");
    return value;
  } catch (const Json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::string to_json_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace ruva::util
