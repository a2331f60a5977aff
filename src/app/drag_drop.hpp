#pragma once
// Files dragged onto a window reach its page as the event "native-drop"; a drop also releases
// exactly the dropped paths for one read each through a read ticket.
#include <string>

#include "fw/core/app.hpp"
#include "util/json.hpp"

namespace ruva::app {

inline constexpr const char* kNativeDropEvent = "native-drop";

// The payload for one framework drag-and-drop event; nothing for pointer movement. `ticket` is
// asked for drops only.
std::optional<util::Json> drag_drop_payload(const fw::DragDropEvent& event,
                                            const std::function<std::optional<std::string>(
                                                const std::vector<std::string>&)>& ticket);

// The application's drag-and-drop listener.
void on_drag_drop_event(fw::App& app, const fw::DragDropEvent& event);

}  // namespace ruva::app
