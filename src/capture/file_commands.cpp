#include "capture/file_commands.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "capture/command_timer.hpp"
#include "capture/file_read.hpp"
#include "capture/read_tickets.hpp"
#include "core/app_state.hpp"
#include "fw/core/app.hpp"
#include "fw/desktop/dialogs.hpp"
#include "system/settings_store.hpp"
#include "util/json.hpp"

namespace ruva::capture {

namespace {

constexpr std::uint64_t kMebibyte = 1'048'576;

util::Result<core::CommandOutput> read_ticketed(core::CommandCall& call) {
  const auto& ticket = call.arg(0).get_ref<const std::string&>();
  const auto& path = call.arg(1).get_ref<const std::string&>();
  // The path is spent here, before the file is touched: a later failure does not give it back.
  // The page holds the name's well-formed text; the file is opened by the name the ticket kept.
  const std::string native = RUVA_TRY(consume_read_ticket(call.app, ticket, path));
  const std::uint64_t size = RUVA_TRY(file_length(native));
  if (size > kFileReadLimit) return util::fail(file_too_large_text(size));
  const std::string name = final_component(path);
  auto body = ticketed_file_header(mime_for_extension(name), size, name);
  RUVA_TRY(append_file_checked(native, kFileReadLimit, body));
  return fw::RawPayload{std::move(body), {}};
}

// The paths released for one read each: {paths, ticket}, or null for none.
util::Json released_paths(core::AppState& state, const std::vector<std::string>& paths) {
  if (paths.empty()) return nullptr;
  auto ticket = create_read_ticket(state.read_tickets, paths);
  if (!ticket) return nullptr;
  util::Json answer = util::Json::object();
  answer["paths"] = shown_paths(paths);
  answer["ticket"] = *ticket;
  return answer;
}

util::Result<core::CommandOutput> pick_files(core::CommandCall& call) {
  const util::Json nothing(nullptr);  // every failure, a cancel included, answers null
  auto dialogs = call.app.state<fw::Dialogs>();
  auto state = core::app_state_get(call.app);
  if (!dialogs || !state) return nothing;
  // The dialog stays over the window that asked, titled as that window's attach button.
  auto picked = dialogs->pick(fw::PickOptions{.title = system::settings_language_is_german(call.app) ? "Datei anhängen"
                                                                                                      : "Attach file",
                                              .multiple = true,
                                              .filters = {{"All Files", {"*.*"}}},
                                              .owner = call.label});
  if (!picked || !*picked) return nothing;
  auto& paths = **picked;
  paths.resize(std::min(paths.size(), kPickedFilesLimit));
  return released_paths(*state, paths);
}

// Files pasted from another program: the web view names them to the page but gives it nothing to
// read, so they are released like dropped ones, all of them: the page takes as many as a message
// may hold and says how many it left out.
util::Result<core::CommandOutput> read_clipboard_files(core::CommandCall& call) {
  auto state = core::app_state_get(call.app);
  if (!state) return util::Json(nullptr);
  auto files = RUVA_TRY(call.app.clipboard_file_paths());
  return released_paths(*state, files);
}

}  // namespace

std::string file_too_large_text(std::uint64_t size) {
  return fmt::format("File is too large ({} MiB). Maximum supported size is 64 MiB.", size / kMebibyte);
}

std::vector<std::uint8_t> ticketed_file_header(std::string_view mime, std::uint64_t size, std::string_view name) {
  util::Json header = util::Json::object();
  header["mime"] = mime;
  header["size"] = size;
  header["name"] = name;
  const std::string text = util::to_json_text(header);
  const auto length = static_cast<std::uint32_t>(text.size());
  std::vector<std::uint8_t> out;
  out.reserve(4 + text.size());
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(length >> shift));
  out.insert(out.end(), text.begin(), text.end());
  return out;
}

void register_file_commands(core::CommandTable& table, ClipboardImageReader read_clipboard_image) {
  table.define("read_ticketed", read_ticketed);
  table.define("pick_files", pick_files);
  table.define("read_clipboard_files", read_clipboard_files);
  // An asynchronous command: its body already runs on the blocking pool.
  table.define("read_clipboard_image",
               [read = std::move(read_clipboard_image)](core::CommandCall&) -> util::Result<core::CommandOutput> {
                 auto timer = start_command_timer("read_clipboard_image");
                 auto image = read();
                 if (!image) {
                   finish_command_timer(timer, image.error());
                   return util::fail(image.error());
                 }
                 finish_command_timer(timer, std::nullopt);
                 if (!*image) return util::Json(nullptr);
                 util::Json answer = util::Json::object();
                 answer["mime"] = (*image)->mime;
                 answer["base64"] = (*image)->base64;
                 return answer;
               });
}

}  // namespace ruva::capture
