// The framework's built-in commands and the path every framework command takes: the permission
// table first, then (for fetches) the URL scope, then the command.
#include <fmt/format.h>

#include "fw/core/app.hpp"
#include "util/json.hpp"

namespace ruva::fw {

namespace {

using util::Json;

// What a handler works on. The app and the invocation are only borrowed, so a handler must not
// keep the Call after it returns; `args` is its own copy and is a JSON object, because read_args
// refuses anything else. A handler answers once on every path, through `ok`, `fail` or `done`.
struct Call {
  App& app;
  Invocation& invocation;
  Json args;

  const std::string& label() const { return invocation.label; }
  void ok(const Json& value) const { invocation.responder.resolve_json(util::to_json_text(value)); }
  void fail(std::string text) const { invocation.responder.reject(std::move(text)); }
  void done(const util::Result<void>& r) const {
    // Success without a value still has to be answered, so the page gets JSON null.
    if (r) ok(nullptr);
    else fail(r.error());
  }
};
using Handler = std::function<void(Call&)>;

// Only a text body is accepted. Empty text counts as `{}`, so a command without arguments can be
// called with no body. Valid JSON such as `[1]` or `null` is refused as well, since the handlers
// look their arguments up by key.
util::Result<Json> read_args(const Invocation& invocation) {
  const auto* text = std::get_if<std::string>(&invocation.body);
  if (!text) return util::fail(invocation.command + " takes JSON arguments");
  if (text->empty()) return Json::object();
  auto args = util::parse_json(*text);
  if (!args) return util::fail("invalid args for command " + invocation.command + ": " + args.error());
  if (!args->is_object()) return util::fail("invalid args for command " + invocation.command + ": not an object");
  return std::move(*args);
}

// A missing key and a value of another type give the same failure; an empty string passes, so a
// caller that needs content must check for it.
util::Result<std::string> text_arg(const Json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return util::fail(fmt::format("missing text argument `{}`", key));
  return it->get<std::string>();
}

// Whole numbers pass too: 3 comes out as 3.0, while the text "3" is refused.
util::Result<double> number_arg(const Json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_number()) return util::fail(fmt::format("missing number argument `{}`", key));
  return it->get<double>();
}

// A listener's optional "target": {"kind":"Any"}, or {"kind":"Window"|"Webview"|"WebviewWindow",
// "label":...}. Absent, the page's own window is meant (decided by listen_page).
util::Result<std::optional<EventTarget>> target_arg(const Json& args) {
  auto it = args.find("target");
  // This is a success holding an empty optional, which callers must keep apart from a failure:
  // they test the result first and then pass the optional on.
  if (it == args.end() || it->is_null()) return std::optional<EventTarget>();
  const char* invalid = "invalid argument `target`: expected {\"kind\":\"Any\"} or a kind with a label";
  if (!it->is_object()) return util::fail(invalid);
  auto kind = it->find("kind");
  if (kind == it->end() || !kind->is_string()) return util::fail(invalid);
  if (*kind == "Any") return std::optional(EventTarget::any());
  if (*kind != "Window" && *kind != "Webview" && *kind != "WebviewWindow") return util::fail(invalid);
  auto label = it->find("label");
  if (label == it->end() || !label->is_string()) return util::fail(invalid);
  // The three kinds end in the same window target, so `{"kind":"Webview","label":"main"}` can undo
  // a listen made with kind "Window" and label "main".
  return std::optional(EventTarget::window(label->get<std::string>()));
}

Json rect_json(const Rect& r) { return Json{{"x", r.x}, {"y", r.y}, {"width", r.width}, {"height", r.height}}; }

// The bounds lie flat beside the name and scale factor, while the work area is a nested rectangle;
// a monitor without a name gets null.
Json monitor_json(const Monitor& m) {
  Json j = rect_json(m.bounds);
  j["name"] = m.name ? Json(*m.name) : Json(nullptr);
  j["scaleFactor"] = m.scale_factor;
  j["workArea"] = rect_json(m.work_area);
  return j;
}

// The left and top edges belong to a monitor, the right and bottom ones do not. With bounds from x
// 0 and width 1920, x 1919 is inside and x 1920 falls to a neighbour starting there, so adjoining
// monitors never both match. Where bounds overlap, the first in the list wins.
std::optional<Monitor> monitor_at(const std::vector<Monitor>& monitors, Point p) {
  for (const auto& m : monitors) {
    const auto& b = m.bounds;
    if (p.x >= b.x && p.y >= b.y && p.x < b.x + b.width && p.y < b.y + b.height) return m;
  }
  // The point lies in a gap or outside the desktop, or the list is empty; the page is then told
  // null.
  return std::nullopt;
}

Json optional_monitor(const std::optional<Monitor>& m) { return m ? monitor_json(*m) : Json(nullptr); }

// Reads a flag of the caller's window record.
Handler window_flag(bool (*read)(const WindowInfo&)) {
  // The function pointer is captured by value because the handler outlives this call. The lambdas
  // passed in below convert to it only as long as they capture nothing.
  return [read](Call& c) {
    auto info = c.app.window(c.label());
    if (!info) return c.fail("window not found: " + c.label());
    c.ok(read(*info));
  };
}

// Builds the table from command name to handler. The window handlers take the label from the
// invocation and not from the arguments, so a page acts on its own window only.
std::map<std::string, Handler> builtin_handlers() {
  std::map<std::string, Handler> h;
  // app
  h["plugin:app|version"] = [](Call& c) { c.ok(c.app.context().version); };
  h["plugin:app|name"] = [](Call& c) { c.ok(c.app.context().product_name); };
  h["plugin:app|identifier"] = [](Call& c) { c.ok(c.app.context().identifier); };
  // event
  h["plugin:event|listen"] = [](Call& c) {
    auto event = text_arg(c.args, "event");
    if (!event) return c.fail(event.error());
    auto target = target_arg(c.args);
    if (!target) return c.fail(target.error());
    // The target may be empty here; listen_page then fills in the caller's window.
    listen_page(c.app, c.label(), *event, true, *target);
    c.ok(nullptr);
  };
  h["plugin:event|unlisten"] = [](Call& c) {
    auto event = text_arg(c.args, "event");
    if (!event) return c.fail(event.error());
    auto target = target_arg(c.args);
    if (!target) return c.fail(target.error());
    // Event and target must equal those given to listen, or no entry is found and the call still
    // succeeds.
    listen_page(c.app, c.label(), *event, false, *target);
    c.ok(nullptr);
  };
  h["plugin:event|emit"] = [](Call& c) {
    auto event = text_arg(c.args, "event");
    if (!event) return c.fail(event.error());
    // The payload is turned back into JSON text for the app; one left out is sent as null.
    c.done(c.app.emit(*event, util::to_json_text(c.args.value("payload", Json(nullptr)))));
  };
  h["plugin:event|emit_to"] = [](Call& c) {
    // Here the target is plain text, unlike the object with a kind that listen takes.
    auto target = text_arg(c.args, "target");
    auto event = text_arg(c.args, "event");
    if (!target) return c.fail(target.error());
    if (!event) return c.fail(event.error());
    c.done(c.app.emit_to(*target, *event, util::to_json_text(c.args.value("payload", Json(nullptr)))));
  };
  // resources: any kind of id; closing one that is no longer open changes nothing
  h["plugin:resources|close"] = [](Call& c) {
    auto rid = c.args.find("rid");
    // Negative and fractional numbers such as -1 or 3.5 are refused here, before the conversion to
    // an id could change them.
    if (rid == c.args.end() || !rid->is_number_unsigned()) return c.fail("missing resource id argument `rid`");
    c.app.resources()->close(rid->get<ResourceId>());
    c.ok(nullptr);
  };
  // webview and window lists
  auto labels = [](Call& c) { c.ok(c.app.window_labels()); };
  h["plugin:webview|get_all_webviews"] = labels;
  h["plugin:window|get_all_windows"] = labels;
  // window: the caller's own window
  h["plugin:window|show"] = [](Call& c) { c.done(c.app.show_window(c.label())); };
  h["plugin:window|hide"] = [](Call& c) { c.done(c.app.hide_window(c.label())); };
  h["plugin:window|minimize"] = [](Call& c) { c.done(c.app.minimize_window(c.label())); };
  h["plugin:window|set_focus"] = [](Call& c) { c.done(c.app.focus_window(c.label())); };
  h["plugin:window|close"] = [](Call& c) { c.done(c.app.request_close(c.label())); };
  h["plugin:window|set_always_on_top"] = [](Call& c) {
    auto it = c.args.find("value");
    // Only true and false count; 1 or "true" is refused.
    if (it == c.args.end() || !it->is_boolean()) return c.fail("missing boolean argument `value`");
    c.done(c.app.set_always_on_top(c.label(), it->get<bool>()));
  };
  h["plugin:window|set_position"] = [](Call& c) {
    auto x = number_arg(c.args, "x");
    auto y = number_arg(c.args, "y");
    // Both are read before either is judged; if both are missing, the failure names `x`.
    if (!x || !y) return c.fail(!x ? x.error() : y.error());
    c.done(c.app.set_position(c.label(), Point{*x, *y}));
  };
  h["plugin:window|set_size"] = [](Call& c) {
    auto w = number_arg(c.args, "width");
    auto hgt = number_arg(c.args, "height");
    if (!w || !hgt) return c.fail(!w ? w.error() : hgt.error());
    c.done(c.app.set_size(c.label(), Size{*w, *hgt}));
  };
  auto position = [](Call& c) {
    auto p = c.app.outer_position(c.label());
    if (!p) return c.fail(p.error());
    c.ok(Json{{"x", p->x}, {"y", p->y}});
  };
  h["plugin:window|outer_position"] = position;
  h["plugin:window|inner_position"] = position;
  auto size = [](Call& c) {
    auto s = c.app.outer_size(c.label());
    if (!s) return c.fail(s.error());
    c.ok(Json{{"width", s->width}, {"height", s->height}});
  };
  h["plugin:window|outer_size"] = size;
  h["plugin:window|inner_size"] = size;
  h["plugin:window|scale_factor"] = [](Call& c) {
    auto factor = c.app.scale_factor(c.label());
    if (!factor) return c.fail(factor.error());
    c.ok(*factor);
  };
  h["plugin:window|start_dragging"] = [](Call& c) { c.done(c.app.start_dragging(c.label())); };
  h["plugin:window|start_resize_dragging"] = [](Call& c) {
    auto direction = text_arg(c.args, "direction");
    if (!direction) return c.fail(direction.error());
    c.done(c.app.start_resize_dragging(c.label(), *direction));
  };
  h["plugin:window|available_monitors"] = [](Call& c) {
    // Starting from an array makes an empty list arrive as `[]` and not as null.
    Json list = Json::array();
    for (const auto& m : c.app.monitors()) list.push_back(monitor_json(m));
    c.ok(list);
  };
  h["plugin:window|primary_monitor"] = [](Call& c) {
    auto all = c.app.monitors();
    // The first monitor in the list counts as the primary one; the empty check must come first, as
    // `front` needs an element.
    c.ok(all.empty() ? Json(nullptr) : monitor_json(all.front()));
  };
  h["plugin:window|current_monitor"] = [](Call& c) {
    auto p = c.app.outer_position(c.label());
    auto s = c.app.outer_size(c.label());
    if (!p || !s) return c.fail(!p ? p.error() : s.error());
    // The window's centre decides. A window at x 1800 with width 400 has its centre at x 2000, so
    // it counts for the monitor starting at 1920 although its left edge is on the one before.
    c.ok(optional_monitor(monitor_at(c.app.monitors(), Point{p->x + s->width / 2, p->y + s->height / 2})));
  };
  h["plugin:window|monitor_from_point"] = [](Call& c) {
    auto x = number_arg(c.args, "x");
    auto y = number_arg(c.args, "y");
    if (!x || !y) return c.fail(!x ? x.error() : y.error());
    c.ok(optional_monitor(monitor_at(c.app.monitors(), Point{*x, *y})));
  };
  h["plugin:window|cursor_position"] = [](Call& c) {
    auto p = c.app.cursor_position();
    // An unknown position is a failure, not null as for a monitor that is not found.
    if (!p) return c.fail("the cursor position is not available");
    c.ok(Json{{"x", p->x}, {"y", p->y}});
  };
  h["plugin:window|is_visible"] = window_flag([](const WindowInfo& w) { return w.visible; });
  h["plugin:window|is_minimized"] = window_flag([](const WindowInfo& w) { return w.minimized; });
  h["plugin:window|is_always_on_top"] = window_flag([](const WindowInfo& w) { return w.always_on_top; });
  // From here on the flags come from the record's `config`, while the three above are fields of
  // the record itself.
  h["plugin:window|is_decorated"] = window_flag([](const WindowInfo& w) { return w.config.decorations; });
  h["plugin:window|is_resizable"] = window_flag([](const WindowInfo& w) { return w.config.resizable; });
  h["plugin:window|is_maximizable"] = window_flag([](const WindowInfo& w) { return w.config.maximizable; });
  h["plugin:window|is_minimizable"] = window_flag([](const WindowInfo& w) { return w.config.minimizable; });
  h["plugin:window|is_closable"] = window_flag([](const WindowInfo& w) { return w.config.closable; });
  h["plugin:window|title"] = [](Call& c) {
    auto info = c.app.window(c.label());
    if (!info) return c.fail("window not found: " + c.label());
    c.ok(info->config.title);
  };
  return h;
}

}  // namespace

void listen_page(App& app, const std::string& label, const std::string& event, bool on,
                 std::optional<EventTarget> target) {
  // An entry is the pair of event and target, kept under the listening page's label. For page
  // "main" and event "saved" without a target, it is "saved" with the window "main".
  std::pair<std::string, EventTarget> entry{event, target.value_or(EventTarget::window(label))};
  std::lock_guard g(app.mutex_);
  auto& events = app.page_listens_[label];
  if (on) {
    events.insert(std::move(entry));
  } else if (auto it = events.find(entry); it != events.end()) {
    // Erasing by iterator removes a single entry, where erasing by value would remove all equal
    // ones. An unlisten without a match changes nothing.
    events.erase(it);
  }
}

void install_builtin_framework_commands(App& app) {
  for (auto& [name, handler] : builtin_handlers()) {
    // The handler is copied into the command because the table is a temporary that ends with this
    // loop.
    app.define_framework_command(name, [handler](App& a, Invocation& invocation) {
      auto args = read_args(invocation);
      // Bad arguments are answered here, so the handler never starts with them.
      if (!args) return invocation.responder.reject(args.error());
      Call call{a, invocation, std::move(*args)};
      handler(call);
    });
  }
}

// Runs on the permission check before anything else, so a refusal does not depend on the arguments
// or on whether the command is defined. Each early return rejects, so that the page gets an
// answer.
void App::dispatch_framework_command(Invocation& invocation) {
  const auto& name = invocation.command;
  if (!context_.permissions.permits(invocation.label, name))
    return invocation.responder.reject(permission_refusal(invocation.label, name));
  if (name == "plugin:http|fetch") {
    // Parsed for the scope check only: the invocation stays unchanged, and the command gets it
    // with its whole body.
    auto args = read_args(invocation);
    if (!args) return invocation.responder.reject(args.error());
    auto url = text_arg(*args, "url");
    if (!url) return invocation.responder.reject(url.error());
    if (!context_.fetch_scope.allows(*url)) return invocation.responder.reject(fetch_scope_refusal(*url));
  }
  FrameworkCommand command;
  {
    // The command is copied under the lock and called after its release, because handlers may need
    // the same mutex: listen takes it in listen_page.
    std::lock_guard g(mutex_);
    if (auto it = framework_commands_.find(name); it != framework_commands_.end()) command = it->second;
  }
  // A name can be permitted and still have no command; `command` is then empty, and calling it
  // would throw.
  if (!command) return invocation.responder.reject(name + " is not available in this build");
  command(*this, invocation);
}

}  // namespace ruva::fw
