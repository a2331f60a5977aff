// A page's call as the framework takes it (App::invoke_as without a running loop dispatches at
// once): the permission table, the fetch scope, then the framework command reading its JSON
// arguments (framework_commands.cpp, PluginCall::read, the http component's fetch).
//
// Input: the command (1 byte, bit 7: a raw body instead of JSON), the calling window (1 byte),
// then the arguments' text.
#include <array>
#include <future>
#include <string>

#include "fuzz_target.hpp"
#include "fw/core/app.hpp"
#include "fw/headless/headless_backend.hpp"
#include "fw/http/http.hpp"
#include "util/json.hpp"

using namespace ruva;

namespace {

constexpr std::array<const char*, 24> kCommands{
    "plugin:app|version",
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:event|emit",
    "plugin:event|emit_to",
    "plugin:resources|close",
    "plugin:window|get_all_windows",
    "plugin:window|set_always_on_top",
    "plugin:window|set_position",
    "plugin:window|set_size",
    "plugin:window|start_resize_dragging",
    "plugin:window|monitor_from_point",
    "plugin:window|current_monitor",
    "plugin:window|title",
    "plugin:window|is_visible",
    "plugin:http|fetch",
    "plugin:http|fetch_read_body",
    "plugin:http|fetch_cancel",
    "plugin:http|fetch_cancel_body",
    "plugin:window|close",  // granted to "main" only
    "plugin:nothing|here",  // granted, but no such command
    "plugin:app|name",      // not granted
    "ask_model",            // no invoke handler in this build
    "plugin:",
};
constexpr std::array<const char*, 4> kLabels{"main", "chat-1", "", "main-2"};

fw::Context context() {
  fw::Context c;
  c.product_name = "Ruva DI";
  c.identifier = "app.ruvadi.fuzz";
  c.version = "1.2.3";
  fw::WindowConfig main;
  main.label = "main";
  main.visible = false;
  c.windows.push_back(main);
  std::vector<fw::PermissionGrant> grants;
  for (std::size_t i = 0; i + 5 < kCommands.size(); ++i) grants.push_back({"*", kCommands[i]});
  grants.push_back({"main", "plugin:window|close"});
  grants.push_back({"*", "plugin:nothing|here"});
  c.permissions = fw::PermissionTable(std::move(grants));
  c.fetch_scope = fw::FetchScope({"https://api.ruva.test"}, {});
  return c;
}

std::string call(fw::App& app, const std::string& label, const std::string& command, fw::InvokeBody body) {
  auto reply = app.invoke_as(label, command, std::move(body));
  // Every call is answered, and at once: nothing here waits for the network or another thread.
  FUZZ_CHECK(reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready);
  auto answer = reply.get();
  if (auto* json = std::get_if<std::string>(&answer)) {
    FUZZ_CHECK(util::parse_json(json->empty() ? "null" : *json).has_value());
    return *json;
  }
  if (auto* rejection = std::get_if<fw::Rejection>(&answer)) FUZZ_CHECK(!rejection->text.empty());
  return {};
}

}  // namespace

FUZZ_TARGET {
  if (size < 2) return 0;
  std::string command = kCommands[(data[0] & 0x7f) % kCommands.size()];
  std::string label = kLabels[data[1] % kLabels.size()];
  std::string args(fuzz::text(data + 2, size - 2));

  fw::Builder builder(std::make_unique<fw::headless::HeadlessBackend>());
  builder.component(fw::http_component());
  auto app = builder.build(context());
  FUZZ_CHECK(app.has_value());
  fw::InvokeBody body = args;
  if (data[0] & 0x80) body = fw::RawPayload{std::vector<std::uint8_t>(args.begin(), args.end()), {}};
  auto answer = call(**app, label, command, std::move(body));

  // A prepared fetch is a resource the page can cancel; cancelling ends it.
  if (command == "plugin:http|fetch" && !answer.empty()) {
    auto rid = util::parse_json(answer);
    FUZZ_CHECK(rid && rid->is_number_unsigned());
    auto rid_text = "{\"rid\":" + answer + "}";
    call(**app, label, "plugin:http|fetch_cancel", rid_text);
    auto after = call(**app, label, "plugin:http|fetch_read_body", rid_text);
    FUZZ_CHECK(after.empty());
  }
  return 0;
}
