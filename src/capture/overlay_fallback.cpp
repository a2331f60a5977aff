#include "capture/overlay_fallback.hpp"

#include "capture/overlays.hpp"
#include "capture/screen_info.hpp"
#include "system/diagnostics/diagnostics.hpp"

namespace ruva::capture {

util::Result<void> overlay_fallback(fw::App& app, const std::string& label) {
  auto screens = RUVA_TRY(prepare_overlay_screens(app));
  RUVA_TRY(store_prepared_screens(app, std::move(screens)));
  RUVA_TRY(show_prepared_overlays_for(app, label));
  return {};
}

void start_region_capture(fw::App& app, std::string label) {
  // Detached; on the blocking pool rather than among the few task workers, since it waits for
  // the capture job throughout.
  // Through a handle: the job can still be queued when the application ends.
  app.runtime().spawn_blocking([handle = app.handle(), label = std::move(label)] {
    (void)handle.with([&](fw::App& app) {
      auto started = overlay_fallback(app, label);
      if (started) return;  // the region comes later, through report_region
      namespace diagnostics = system::diagnostics;
      diagnostics::diagnostics_event(
          diagnostics::DiagnosticCategory::Command, diagnostics::LogLevel::Error, "context",
          "region screenshot failed, overlay fallback failed",
          diagnostics::fields::CommandTiming{"start_region_capture", 0, diagnostics::CallStatus::failed(started.error())});
      (void)emit_region_cancelled(app, label);
    });
  });
}

util::Result<void> emit_region_cancelled(fw::App& app, const std::string& label) {
  return emit_region_selected(app, label, std::nullopt);
}

}  // namespace ruva::capture
