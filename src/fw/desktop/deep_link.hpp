#pragma once
// The deep-link component: the URL schemes the configuration lists, the links the process was
// started with, the current link, and listeners told of each new link (a JSON array of URLs).
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ruva::fw {

class App;
struct Component;

// The scheme of a URL text, lower-cased ("ruvadi" of "RuvaDI://ask"); nothing when the text does
// not begin with a scheme and ":".
std::optional<std::string> url_scheme(std::string_view text);

class DeepLinks {
 public:
  using Listener = std::function<void(const std::string& payload_json)>;

  DeepLinks(std::vector<std::string> schemes, std::vector<std::string> launch_args);

  // Whether the configuration lists any scheme.
  bool configured() const { return !schemes_.empty(); }
  bool is_listed(std::string_view url) const;
  // The process's own arguments (after the program path) whose scheme is listed, in order.
  std::vector<std::string> start_links() const;
  // The last link handed over on a command line; nothing before one.
  std::optional<std::string> current() const;

  std::size_t on_new_link(Listener listener);
  void remove_listener(std::size_t id);
  // A later start's argument list: exactly one argument after the program path, with a listed
  // scheme, becomes the current link, and the listeners are told at once on this thread.
  // Answers whether it did.
  bool handle_cli_arguments(const std::vector<std::string>& args);

 private:
  const std::vector<std::string> schemes_;
  const std::vector<std::string> launch_args_;
  mutable std::mutex mutex_;
  std::optional<std::string> current_;
  std::map<std::size_t, Listener> listeners_;
  std::size_t next_listener_ = 1;
};

// The component's state (registered by the component), or nothing without the component.
std::shared_ptr<DeepLinks> deep_links(const App& app);

// The "deep-link" component: its schemes come from Context::deep_link_schemes.
Component deep_link_component();

}  // namespace ruva::fw
