/*
 * Answers a page's restart command before asking the App to restart, and launches the program's
 * next process, handing on the test driver key if there is one.
 */
#include "fw/restart/restart.hpp"

#include <cstdio>

#include "fw/core/app.hpp"
#include "fw/test_driver/driver_key.hpp"

namespace ruva::fw {

Component process_component() {
  return Component{"process", [](App& app) -> util::Result<void> {
                     app.define_framework_command("plugin:process|restart", [](App& a, Invocation& invocation) {
                       invocation.responder.resolve_json("null");
                       a.restart();
                     });
                     return {};
                   }};
}

void start_again(const std::optional<std::string>& test_driver_key) {
  std::vector<EnvironmentVariable> also;
  // Without a key the list stays empty and the new process gets this environment unchanged.
  if (test_driver_key) also.emplace_back(kTestDriverKeyVariable, *test_driver_key);
  if (auto started = relaunch_current_process(also); !started)
    std::fprintf(stderr, "error: the program could not start again: %s\n", started.error().c_str());
}

}  // namespace ruva::fw
