/*
 * Runs a table of device lists and environments through the decision for accelerated compositing.
 * The device list and the variable lookup are both passed in, so the result does not depend on the
 * machine running the test. An empty list turns compositing off, while a list that could not be
 * obtained leaves it on.
 */
#include <gtest/gtest.h>

#include <map>

#include "fw/gtk/compositing.hpp"

using namespace ruva;

namespace {

// Both device strings name the render node extension, so that one cannot tell them apart; the
// software mark must match as a whole word.
constexpr const char* kMesaSoftware = "EGL_MESA_device_software EGL_EXT_device_drm_render_node";
constexpr const char* kGpu = "EGL_EXT_device_drm EGL_EXT_device_drm_render_node";

TEST(Compositing, IsOffWhereOnlyASoftwareRendererExistsOrASwitchSaysSo) {
  using Env = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    fw::gtk::GlDevices devices;
    Env env;
    bool on;
  } cases[] = {
      {"a GPU beside the software renderer", std::vector<std::string>{kMesaSoftware, kGpu}, {}, true},
      {"only the software renderer (a virtual display)", std::vector<std::string>{kMesaSoftware}, {}, false},
      {"no device at all", std::vector<std::string>{}, {}, false},
      {"devices that cannot be enumerated", std::nullopt, {}, true},
      {"a name that only contains the software mark", std::vector<std::string>{"EGL_MESA_device_software_x"}, {}, true},
      {"WebKit's switch", std::vector<std::string>{kGpu}, {{"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}}, false},
      {"WebKit's switch at 0", std::vector<std::string>{kGpu}, {{"WEBKIT_DISABLE_COMPOSITING_MODE", "0"}}, true},
      {"Mesa's software switch", std::vector<std::string>{kGpu}, {{"LIBGL_ALWAYS_SOFTWARE", "true"}}, false},
      {"Mesa's software switch at 0", std::vector<std::string>{kGpu}, {{"LIBGL_ALWAYS_SOFTWARE", "0"}}, true},
  };
  for (const auto& c : cases) {
    // Behaves like `getenv`: null for an unset variable. The returned pointer stays valid because
    // the table outlives the call.
    auto env = [&](const char* name) -> const char* {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    };
    EXPECT_EQ(fw::gtk::accelerated_compositing(c.devices, env), c.on) << c.name;
  }
}

}  // namespace
