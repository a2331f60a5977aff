/*
 * Decides from two environment switches, then from the devices' extension lists; a switch that
 * says off wins over any device found.
 */
#include "fw/gtk/compositing.hpp"

#include <algorithm>
#include <cctype>
#include <sstream>
#include <string_view>

namespace ruva::fw::gtk {

namespace {

// Compares whole words, so a longer extension name that merely contains the token does not match.
bool has_token(const std::string& list, std::string_view token) {
  std::istringstream words(list);
  std::string word;
  while (words >> word)
    if (word == token) return true;
  return false;
}

bool truthy(const char* value) {
  if (!value) return false;
  std::string text(value);
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text == "1" || text == "true" || text == "yes";
}

}  // namespace

bool accelerated_compositing(const GlDevices& devices, const EnvLookup& env) {
  // WebKit reads its switch as "set and not 0".
  if (const char* off = env("WEBKIT_DISABLE_COMPOSITING_MODE"); off && *off && std::string_view(off) != "0") return false;
  if (truthy(env("LIBGL_ALWAYS_SOFTWARE"))) return false;
  if (!devices) return true;
  // One device without the software mark is enough. An empty list gives false, while an empty
  // extension string counts as a GPU.
  return std::ranges::any_of(*devices, [](const std::string& extensions) {
    return !has_token(extensions, "EGL_MESA_device_software");
  });
}

}  // namespace ruva::fw::gtk
