/*
 * Turns the application's JSON configuration into the Context the framework starts from. The top
 * level is read in one pass, with each window handed to a helper, the content policy flattened to
 * text and the permission groups expanded to single grants. Required keys are fetched so that
 * their absence throws, optional ones fall back to defaults, and JSON exceptions end as one
 * failure text.
 */
#include "fw/config/config.hpp"

#include "util/json.hpp"

namespace ruva::fw {

namespace {
// Only the label is required. An optional key that is present with an unfitting type throws, and
// the catch in parse_app_config turns that into a failure, so call this from inside its try block.
util::Result<WindowConfig> parse_window(const util::Json& w) {
  if (!w.is_object() || !w.contains("label") || !w["label"].is_string())
    return util::fail("a window needs a text \"label\"");
  WindowConfig c;
  c.label = w["label"];
  c.url = w.value("url", "index.html");
  c.title = w.value("title", "");
  c.width = w.value("width", c.width);
  c.height = w.value("height", c.height);
  c.min_width = w.value("minWidth", 0.0);
  c.min_height = w.value("minHeight", 0.0);
  // The position is set only when given, so a window without coordinates stays distinguishable
  // from one placed at 0.
  if (w.contains("x")) c.x = w["x"].get<double>();
  if (w.contains("y")) c.y = w["y"].get<double>();
  c.center = w.value("center", false);
  c.visible = w.value("visible", true);
  c.decorations = w.value("decorations", true);
  c.always_on_top = w.value("alwaysOnTop", false);
  c.resizable = w.value("resizable", true);
  c.minimizable = w.value("minimizable", true);
  c.maximizable = w.value("maximizable", true);
  c.closable = w.value("closable", true);
  c.focus = w.value("focus", true);
  c.skip_taskbar = w.value("skipTaskbar", false);
  c.transparent = w.value("transparent", false);
  c.shadow = w.value("shadow", true);
  c.drag_drop_enabled = w.value("dragDropEnabled", true);
  return c;
}
}  // namespace

util::Result<Context> parse_app_config(std::string_view json_text) {
  auto parsed = RUVA_TRY(util::parse_json(json_text));
  try {
    Context ctx;
    ctx.product_name = parsed.at("productName");
    ctx.main_binary_name = parsed.at("mainBinaryName");
    ctx.version = parsed.at("version");
    ctx.identifier = parsed.at("identifier");
    ctx.description = parsed.value("description", "");
    for (const auto& w : parsed.value("windows", util::Json::array())) ctx.windows.push_back(RUVA_TRY(parse_window(w)));
    std::string csp;
    // The policy is a list of pairs, a directive and its sources, so the order is kept:
    // [["default-src", ["'self'"]], ["img-src", ["'self'", "data:"]]] becomes "default-src 'self';
    // img-src 'self' data:".
    for (const auto& directive : parsed.at("security").at("csp")) {
      if (!csp.empty()) csp += "; ";
      csp += directive.at(0).get<std::string>();
      for (const auto& source : directive.at(1)) csp += " " + source.get<std::string>();
    }
    ctx.content_security_policy = std::move(csp);
    for (const auto& s : parsed.value("deepLink", util::Json::object()).value("schemes", util::Json::array()))
      ctx.deep_link_schemes.push_back(s);
    std::vector<PermissionGrant> grants;
    for (const auto& group : parsed.value("permissions", util::Json::array()))
      for (const auto& command : group.at("commands"))
        for (const auto& pattern : group.at("windows")) grants.push_back(PermissionGrant{pattern, command});
    ctx.permissions = PermissionTable(std::move(grants));
    auto scope = parsed.value("fetchScope", util::Json::object());
    ctx.fetch_scope = FetchScope(scope.value("allow", std::vector<std::string>{}),
                                 scope.value("deny", std::vector<std::string>{}));
    ctx.config_json = std::string(json_text);
    return ctx;
  } catch (const util::Json::exception& e) {
    return util::fail(std::string("malformed application configuration: ") + e.what());
  }
}

}  // namespace ruva::fw
