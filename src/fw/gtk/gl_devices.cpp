// Asks the EGL driver for its devices. Loading the driver costs a few milliseconds once at start;
// WebKit loads the same driver right after.
#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstring>
#include <filesystem>

#include "fw/gtk/compositing.hpp"

namespace ruva::fw::gtk {

GlDevices probe_gl_devices() {
  const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  // The client extensions are asked without a display; a driver that lacks this query returns
  // null, which means the devices cannot be told.
  if (!client || !std::strstr(client, "EGL_EXT_device_enumeration")) return std::nullopt;
  auto query_devices = reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
  auto query_string = reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(eglGetProcAddress("eglQueryDeviceStringEXT"));
  if (!query_devices || !query_string) return std::nullopt;
  EGLint count = 0;
  // With no array to fill, this call only reports how many devices there are.
  if (!query_devices(0, nullptr, &count) || count < 0) return std::nullopt;
  std::vector<EGLDeviceEXT> found(static_cast<std::size_t>(count));
  // Skipped for zero devices, as the query rejects an array with no room. The count is written
  // again, and the loop below follows the new value.
  if (count > 0 && !query_devices(count, found.data(), &count)) return std::nullopt;
  std::vector<std::string> devices;
  for (EGLint i = 0; i < count; ++i) {
    const char* extensions = query_string(found[static_cast<std::size_t>(i)], EGL_EXTENSIONS);
    // A device without a readable list keeps its place as an empty string, so it is not taken for
    // a software renderer.
    devices.emplace_back(extensions ? extensions : "");
  }
  return devices;
}

bool gpu_render_node_present() {
  std::error_code ec;
  // With the error code, a missing or unreadable directory gives an empty loop instead of an
  // exception, and the answer is false.
  for (const auto& node : std::filesystem::directory_iterator("/dev/dri", ec))
    if (node.path().filename().string().starts_with("renderD")) return true;
  return false;
}

}  // namespace ruva::fw::gtk
