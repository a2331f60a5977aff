#pragma once
// The requests that reached the test at the lifecycle worker's end of the channel, as text:
// "hide chat-1 (keep)", "destroy chat-2", "open chat-3 index.html?capture=1…", "exit".
#include <string>
#include <vector>

#include "core/window_actions.hpp"
#include "util/channel.hpp"

namespace testing_support {

inline std::vector<std::string> drain_sent(ruva::util::Receiver<ruva::core::WindowAction>& worker) {
  namespace action = ruva::core::window_action;
  std::vector<std::string> sent;
  while (auto a = worker.try_recv()) {
    std::string text = ruva::core::window_action_name(*a);
    if (!std::holds_alternative<action::Exit>(*a)) text += " " + ruva::core::window_action_label(*a);
    if (auto* hide = std::get_if<action::Hide>(&*a); hide && hide->keep_for_resume) text += " (keep)";
    if (auto* open = std::get_if<action::Open>(&*a)) text += " " + open->url.substr(0, open->url.find("startup_ms"));
    sent.push_back(std::move(text));
  }
  return sent;
}

}  // namespace testing_support
