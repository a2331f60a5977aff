#include "credentials/fallback_file.hpp"

#include <nlohmann/json.hpp>

#include "util/atomic_file.hpp"
#include "util/file.hpp"
#include "util/json.hpp"
#include "util/once_slot.hpp"

namespace ruva::credentials {

namespace fs = std::filesystem;

namespace {

// A plain `json` object keeps its members sorted by name in byte order, as the rewrite wants.
using Json = nlohmann::json;

util::OnceSlot<fs::path>& path_cell() {
  static util::OnceSlot<fs::path> cell;
  return cell;
}

// The parser's message without the excerpt of the input it quotes: the file holds keys in the
// clear, and this text reaches the pages.
std::string parser_message(std::string message) {
  if (auto excerpt = message.find("; last read: "); excerpt != std::string::npos) message.erase(excerpt);
  return message;
}

util::Result<Json> load_object() {
  Json empty = Json::object();
  const fs::path* path = path_cell().get();
  if (!path) return empty;
  std::error_code ec;
  auto status = fs::status(*path, ec);
  if (ec || !fs::exists(status)) return empty;
  auto content = util::read_whole_file(*path);
  if (!content) return util::fail(content.error().message());
  // Read as every text is; a repeated member keeps its last value, as the file's writers read it.
  auto parsed = util::parse_json(*content, util::DuplicateKeys::Allow);
  // Not only syntax: a number too large for a double is refused as well.
  if (!parsed) return util::fail("Fallback credential file is unreadable: " + parser_message(std::move(parsed.error())));
  if (!parsed->is_object()) return empty;
  return Json(*parsed);
}

}  // namespace

bool set_fallback_credential_path(fs::path path) { return path_cell().init(std::move(path)).second; }

std::optional<fs::path> fallback_credential_path() {
  if (const fs::path* path = path_cell().get()) return *path;
  return std::nullopt;
}

util::Result<FallbackCredentials> load_fallback_credential_file() {
  auto object = RUVA_TRY(load_object());
  FallbackCredentials members;
  for (const auto& [name, value] : object.items())
    members.emplace(name, value.is_string() ? std::optional(value.get<std::string>()) : std::nullopt);
  return members;
}

util::Result<std::optional<std::string>> read_fallback_credential(std::string_view user) {
  auto object = RUVA_TRY(load_object());
  auto member = object.find(std::string(user));
  if (member == object.end() || !member->is_string()) return std::nullopt;
  return member->get<std::string>();
}

util::Result<void> remove_fallback_credential(std::string_view user) {
  auto object = RUVA_TRY(load_object());
  auto member = object.find(std::string(user));
  if (member == object.end()) return {};
  object.erase(member);
  const fs::path& path = *path_cell().get();  // a member was found, so the path is set
  if (!object.empty()) {
    // Through a temporary file made owner-only: the values are keys in the clear, and a plain
    // stream would leave them readable by others under the usual umask. (On Windows the file
    // takes the permissions of the user's profile folder it lives in, which only the user,
    // SYSTEM and administrators may read.)
    return util::write_file_atomically(path, object.dump(2, ' ', false, Json::error_handler_t::replace));
  }
  std::error_code ec;
  fs::remove(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return util::fail(ec.message());
  return {};
}

}  // namespace ruva::credentials
