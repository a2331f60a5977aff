#pragma once
// A simulated desktop with monitors for the capture and overlay tests, and the capture commands
// answered through the contract's command table on the scripted backend.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "capture/image/image.hpp"
#include "capture/overlays.hpp"
#include "core/app_state.hpp"
#include "core/command_table.hpp"
#include "fw/fake_app.hpp"
#include "win32/api.hpp"
#include "win32/sim/simwin.hpp"

namespace testing_support {

inline constexpr ruva::win32::HMONITOR kWideHandle = 0x1'0000'0007;  // above 32 bits: id "7"

struct ScreenDesktop {
  ruva::win32::sim::SimWin os;
  ruva::win32::ScopedApi use{os};

  // A primary 1920 × 1080 at (0, 0) at 96 DPI, and a 2880 × 1620 left of it at 144 DPI.
  ruva::win32::HMONITOR two_monitors() {
    primary = os.add_monitor({.x = 0, .y = 0, .width = 1920, .height = 1080, .dpi = 96});
    second = os.add_monitor({.handle = kWideHandle, .x = -2880, .y = 0, .width = 2880, .height = 1620, .dpi = 144});
    return second;
  }
  // Small monitors side by side (fast to capture), 96 DPI.
  void small_monitors(int count, std::uint32_t width = 64, std::uint32_t height = 48) {
    for (int i = 0; i < count; ++i)
      os.add_monitor({.x = static_cast<std::int32_t>(i * width), .y = 0, .width = width, .height = height});
  }

  ruva::win32::HMONITOR primary = 0, second = 0;
};

// The application with AppState and the capture commands; `manage_state` false leaves it out.
struct CaptureApp {
  explicit CaptureApp(bool manage_state = true)
      : running([&](ruva::fw::Builder& b) {
          if (manage_state) b.manage(state, "AppState");
          auto table = ruva::core::CommandTable::from_contract();
          ruva::capture::register_overlay_commands(*table);
          b.invoke_handler([table](ruva::fw::App& a, ruva::fw::Invocation& call) { return table->handle(a, call); });
        }) {}

  ruva::fw::App& app() { return running.app(); }
  ruva::fw::InvokeReply call(const std::string& label, const std::string& command, const std::string& args = "{}") {
    return running.call(label, command, args);
  }

  std::shared_ptr<ruva::core::AppState> state = std::make_shared<ruva::core::AppState>();
  RunningApp running;
};

inline std::string answer_text(const ruva::fw::InvokeReply& reply) {
  if (auto* json = std::get_if<std::string>(&reply)) return *json;
  if (auto* rejected = std::get_if<ruva::fw::Rejection>(&reply)) return "rejected: " + rejected->text;
  return "raw " + std::to_string(std::get<ruva::fw::RawPayload>(reply).bytes.size()) + " bytes";
}

inline ruva::capture::image::Image decode_png(const std::vector<std::uint8_t>& png) {
  auto image = ruva::capture::image::decode(png, ruva::capture::image::DecodeLimits{});
  if (!image) throw std::runtime_error("not a PNG: " + image.error());
  return std::move(*image);
}

// The RGBA bytes of one pixel of a decoded 8-bit RGBA image.
inline std::array<std::uint8_t, 4> rgba_at(const ruva::capture::image::Image& image, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = image.pixels.data() + (std::size_t{y} * image.width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

// Threads of this process now (the capture threads must all have ended).
inline std::size_t process_threads() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Threads of this process once no more than `expected` are listed, or after 2 s. A joined thread
// has ended, yet the kernel may list it a moment longer on a busy machine.
inline std::size_t process_threads_down_to(std::size_t expected) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  auto n = process_threads();
  while (n > expected && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
    n = process_threads();
  }
  return n;
}

}  // namespace testing_support
