#pragma once
// Settings as a user leaves them after setting up an own provider at a loopback address (onboarding
// done, the provider on the quick slot, web search off), written before the program starts.
#include <filesystem>
#include <fstream>
#include <string>

#include "util/json.hpp"

namespace ruva::test {

inline void write_loopback_settings(const std::filesystem::path& data_dir, int port, const std::string& provider_id,
                                    const std::string& model) {
  std::filesystem::create_directories(data_dir);
  auto provider = util::Json{{"id", provider_id},    {"preset", "custom"},  {"name", "Loopback"},
                             {"baseUrl", "http://127.0.0.1:" + std::to_string(port) + "/v1"},
                             {"enabled", true},      {"keyPresent", false}, {"cachedModels", util::Json::array({model})}};
  auto settings = util::Json{
      {"version", 7},
      {"revision", 1},
      {"onboardingCompleted", true},
      {"readyNoticeShown", true},
      {"modelSource", "byok"},
      {"providers", util::Json::array({provider})},
      {"modelSlots", util::Json{{"quick", util::Json{{"id", "quick"}, {"provider", provider_id}, {"model", model}, {"reasoningEffort", "low"}}},
                                {"deep", util::Json{{"id", "deep"}, {"provider", provider_id}, {"model", ""}, {"reasoningEffort", "low"}}}}},
      {"webSearch", util::Json{{"source", "off"}, {"enabled", false}}},
  };
  std::ofstream(data_dir / "settings.json") << util::Json{{"settings", settings}}.dump();
}

}  // namespace ruva::test
