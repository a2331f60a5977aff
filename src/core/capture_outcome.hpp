#pragma once
// What one capture produced, kept until the window it was made for takes it.
#include <string>
#include <variant>
#include <vector>

namespace ruva::core {

namespace outcome {
struct Text {
  std::string text;
};
struct Files {
  std::vector<std::string> paths;
  std::string ticket;
};
struct TargetBlocked {
  bool fallback_started = false;
};
struct Reveal {};
struct Error {};
struct OverlayStarted {};
struct SystemScreenshotStarted {};
}  // namespace outcome

using CaptureOutcome = std::variant<outcome::Text, outcome::Files, outcome::TargetBlocked, outcome::Reveal,
                                    outcome::Error, outcome::OverlayStarted, outcome::SystemScreenshotStarted>;

}  // namespace ruva::core
