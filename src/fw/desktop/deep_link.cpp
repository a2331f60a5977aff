/*
 * Picks out command-line arguments whose URL scheme is configured and passes later ones on to
 * listeners. Schemes and launch arguments are fixed at construction and read without a lock; the
 * mutex guards the current link and the listeners. Links from the process's own start are only
 * returned by start_links; they neither set the current link nor reach listeners.
 */
#include "fw/desktop/deep_link.hpp"

#include <algorithm>

#include "fw/core/app.hpp"
#include "util/json.hpp"

namespace ruva::fw {

namespace {
bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

// Only the part before the first colon is examined, so "mailto:x" has a scheme too, while "1a:x"
// has none because a letter must come first.
std::optional<std::string> url_scheme(std::string_view text) {
  auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_ascii_alpha(text[0])) return std::nullopt;
  std::string scheme;
  for (char c : text.substr(0, colon)) {
    bool allowed = is_ascii_alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!allowed) return std::nullopt;
    scheme += lower_ascii(c);
  }
  return scheme;
}

DeepLinks::DeepLinks(std::vector<std::string> schemes, std::vector<std::string> launch_args)
    : schemes_([&] {
        // Lower-cased once here because url_scheme returns lower case and is_listed compares
        // exactly.
        for (auto& s : schemes) std::ranges::transform(s, s.begin(), lower_ascii);
        return std::move(schemes);
      }()),
      launch_args_(std::move(launch_args)) {}

bool DeepLinks::is_listed(std::string_view url) const {
  auto scheme = url_scheme(url);
  return scheme && std::ranges::find(schemes_, *scheme) != schemes_.end();
}

std::vector<std::string> DeepLinks::start_links() const {
  std::vector<std::string> links;
  // Starts at 1 to skip the program path; an empty argument list yields no links.
  for (std::size_t i = 1; i < launch_args_.size(); ++i)
    if (is_listed(launch_args_[i])) links.push_back(launch_args_[i]);
  return links;
}

std::optional<std::string> DeepLinks::current() const {
  std::lock_guard lock(mutex_);
  return current_;
}

std::size_t DeepLinks::on_new_link(Listener listener) {
  std::lock_guard lock(mutex_);
  listeners_[next_listener_] = std::move(listener);
  // Ids only grow, so a removed id is not handed out again, and the ordered map calls listeners in
  // the order they were added.
  return next_listener_++;
}

void DeepLinks::remove_listener(std::size_t id) {
  std::lock_guard lock(mutex_);
  listeners_.erase(id);
}

bool DeepLinks::handle_cli_arguments(const std::vector<std::string>& args) {
  if (!configured() || args.size() != 2 || !is_listed(args[1])) return false;
  std::vector<Listener> listeners;
  {
    std::lock_guard lock(mutex_);
    current_ = args[1];
    // Works on copies, so a listener removed after this point can still be called once for this
    // link.
    for (const auto& [id, listener] : listeners_) listeners.push_back(listener);
  }
  // Outside the lock: a listener may add listeners or read the current link.
  auto payload = util::to_json_text(util::Json::array({args[1]}));
  for (const auto& listener : listeners) listener(payload);
  return true;
}

std::shared_ptr<DeepLinks> deep_links(const App& app) { return app.state<DeepLinks>(); }

Component deep_link_component() {
  return Component{"deep-link", [](App& app) -> util::Result<void> {
                     app.manage(std::make_shared<DeepLinks>(app.context().deep_link_schemes, app.launch_args()));
                     return {};
                   }};
}

}  // namespace ruva::fw
