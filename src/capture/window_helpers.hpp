#pragma once
// Window requests of the capture flow and its overlays; windows themselves belong to the
// lifecycle worker.
#include <ranges>
#include <string>
#include <vector>

#include "core/app_state.hpp"
#include "fw/core/app.hpp"
#include "util/result.hpp"

namespace ruva::capture {

// Asks the lifecycle worker to destroy the window `label`; the lookup's or the send's failure text.
util::Result<void> queue_destroy_window(const fw::App& app, const std::string& label);

// The chat windows among `labels` other than `excluded`, one at a time ("chat-" and at least one
// character more). `labels` must outlive the view.
inline auto other_chat_labels(const std::vector<std::string>& labels, std::string excluded) {
  return labels | std::views::filter([excluded = std::move(excluded)](const std::string& label) {
           return core::is_chat_label(label) && label != excluded;
         });
}

}  // namespace ruva::capture
