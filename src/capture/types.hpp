/*
 * Plain value types without behaviour: monitor pictures, a screenshot request and its finished
 * image, capture settings, the possible results of a capture, and file-read tickets.
 */
#pragma once
// Records of the capture subsystem that live in the shared application state.
#include <chrono>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace capture {

struct CapturedScreen {
  std::string id;  // the monitor's identifier as decimal text
  std::vector<std::uint8_t> png;
  double scale_factor = 1.0;
  // Signed, so a monitor lying left of or above the origin can be described.
  std::int32_t x = 0, y = 0;
  std::uint32_t width = 0, height = 0;
};

struct PendingSystemScreenshot {
  std::uint64_t request_id = 0;
  std::string window_label;
};

// Repeats the label and request id of the pending record, so a finished image can be matched to
// its request.
struct FinishedSystemScreenshot {
  std::string window_label;
  std::string image;
  std::uint64_t request_id = 0;
};

enum class ScreenshotMethod : std::uint8_t { Auto = 0, System = 1, Overlay = 2, Cosmic = 3 };

struct CaptureOptions {
  bool capture_screenshot = true;
  bool file_selection_clipboard = false;
  bool use_selected_text = true;
  bool use_explorer_files = true;
  ScreenshotMethod screenshot_method = ScreenshotMethod::System;
};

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
// The empty structs carry no data; which alternative the variant holds is the whole message.
struct Reveal {};
struct Error {};
struct OverlayStarted {};
struct SystemScreenshotStarted {};
}  // namespace outcome

using CaptureOutcome = std::variant<outcome::Text, outcome::Files, outcome::TargetBlocked, outcome::Reveal,
                                    outcome::Error, outcome::OverlayStarted, outcome::SystemScreenshotStarted>;

// The expiry is on the steady clock, so setting the system time neither extends nor shortens a
// ticket.
struct ReadTicket {
  std::set<std::string> paths;
  std::chrono::steady_clock::time_point expiry;
};
// One-time read permissions for files, by ticket.
using ReadTicketRegistry = std::map<std::string, ReadTicket>;

}  // namespace capture
