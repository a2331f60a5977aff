#pragma once
// Whether the webviews composite their pages with GL. WebKit composites with whatever GL driver
// it finds; where that is only a software renderer (no GPU, a virtual display such as Xvfb) the
// compositor costs much memory for nothing and has crashed the web process in the software
// driver, so the pages are drawn without it there.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ruva::fw::gtk {

// The extension list of each GL (EGL) device the driver enumerates; none when the driver cannot
// enumerate its devices.
using GlDevices = std::optional<std::vector<std::string>>;
// Reads an environment variable: its value, or null when it is not set.
using EnvLookup = std::function<const char*(const char* name)>;

// Off when WebKit's own switch (WEBKIT_DISABLE_COMPOSITING_MODE) or Mesa's (LIBGL_ALWAYS_SOFTWARE)
// says so, or when every device is a software renderer (or there is none); on when some device
// is a GPU or the devices cannot be told.
bool accelerated_compositing(const GlDevices& devices, const EnvLookup& env);

// This machine's devices, asked of the EGL driver (gtk backend only).
GlDevices probe_gl_devices();

// Whether the kernel offers a GPU render node (/dev/dri/renderD*). Without one the only GL driver
// is the software one, so there is nothing to ask the driver and no compositing.
bool gpu_render_node_present();

}  // namespace ruva::fw::gtk
