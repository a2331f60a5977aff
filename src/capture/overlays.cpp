/*
 * Captures the monitors into shared state, opens a window for each captured screen and passes the
 * drawn region to the window that asked. The images wait in AppState's prepared_screens, where
 * get_overlay_image reads them by id; overlay_requester names the window still owed an answer.
 * Storing has to come before showing, since showing fails on an empty list. report_region ends a
 * selection: it queues the windows' destruction, frees the images, then takes the requester out
 * and sends it the result. Where both fields are needed together, prepared_screens is locked
 * first.
 */
#include "capture/overlays.hpp"

#include <utility>

#include "capture/monitor_capture.hpp"
#include "capture/screen_info.hpp"
#include "capture/window_helpers.hpp"
#include "core/app_state.hpp"
#include "core/window_actions.hpp"
#include "util/json.hpp"

namespace ruva::capture {

namespace {

using core::AppState;

// Answers the geometry only: the images are dropped on return and prepared_screens stays as it
// was, so get_overlay_image cannot serve them.
util::Result<core::CommandOutput> capture_screens(core::CommandCall&) {
  // An asynchronous command: its body is its own task, so the capture runs right here.
  auto screens = RUVA_TRY(capture_all_monitors());
  return screen_info_list_json(screen_info_list(screens));
}

util::Result<core::CommandOutput> prepare_overlays(core::CommandCall& call) {
  auto screens = RUVA_TRY(prepare_overlay_screens(call.app));
  // Listed before the store, which moves the screens away.
  auto list = screen_info_list(screens);
  RUVA_TRY(store_prepared_screens(call.app, std::move(screens)));
  return screen_info_list_json(list);
}

util::Result<core::CommandOutput> open_overlays(core::CommandCall& call) {
  auto screens = RUVA_TRY(prepare_overlay_screens(call.app));
  // Stored first because the next call reads the list back from the state rather than taking it as
  // an argument.
  RUVA_TRY(store_prepared_screens(call.app, std::move(screens)));
  return screen_info_list_json(RUVA_TRY(show_prepared_overlays_for(call.app, call.label)));
}

util::Result<core::CommandOutput> show_prepared_overlays(core::CommandCall& call) {
  return screen_info_list_json(RUVA_TRY(show_prepared_overlays_for(call.app, call.label)));
}

util::Result<core::CommandOutput> cancel_prepared_overlays(core::CommandCall& call) {
  RUVA_TRY(clear_prepared_overlays(call.app));
  return util::Json(nullptr);
}

util::Result<core::CommandOutput> close_overlays(core::CommandCall& call) {
  // A destroy request that cannot be queued returns here, with the images still stored.
  RUVA_TRY(destroy_overlay_windows(call.app));
  RUVA_TRY(clear_prepared_overlays(call.app));
  return util::Json(nullptr);
}

util::Result<core::CommandOutput> report_region(core::CommandCall& call) {
  std::optional<std::string> png_base64;
  // Anything but a string, such as null, leaves this empty, and the requester is then sent null.
  if (call.arg(0).is_string()) png_base64 = call.arg(0).get<std::string>();
  // The requester is taken only after both cleanup steps, so a failure in either leaves it
  // recorded.
  RUVA_TRY(destroy_overlay_windows(call.app));
  RUVA_TRY(clear_prepared_overlays(call.app));
  auto state = core::app_state_get(call.app);
  if (!state) return util::Json(nullptr);
  std::optional<core::Label> requester;
  {
    // Taking the requester and emptying the field happen under one lock, so a second report finds
    // nothing and sends no event. The lock ends with this block, before the event goes out.
    auto field = state->overlay_requester.lock();
    if (!field) return util::Json(nullptr);  // a poisoned requester: nobody to tell
    requester = std::exchange(**field, std::nullopt);
  }
  if (!requester) return util::Json(nullptr);
  RUVA_TRY(emit_region_selected(call.app, *requester, std::move(png_base64)));
  return util::Json(nullptr);
}

util::Result<core::CommandOutput> get_overlay_image(core::CommandCall& call) {
  const auto& id = call.arg(0).get_ref<const std::string&>();
  auto state = core::app_state_get(call.app);
  if (!state) return util::fail(kNoAppStateRegistered);
  // Held until the payload is built, so a concurrent store or clear cannot free the image while it
  // is being read.
  auto screens = state->prepared_screens.lock();
  if (!screens) return util::fail(kStateLockPoisoned);
  for (const auto& screen : **screens)
    if (screen.id == id) return fw::RawPayload{screen.png, {}};
  return fw::RawPayload{};  // not prepared (any more): an empty body, not an error
}

}  // namespace

util::Result<std::vector<core::CapturedScreen>> prepare_overlay_screens(fw::App& app) {
  // The calling thread blocks in wait() until the pool's job has finished.
  return app.runtime()
      .spawn_blocking_job<std::vector<core::CapturedScreen>>([] { return capture_all_monitors(); })
      .wait();
}

util::Result<void> store_prepared_screens(const fw::App& app, std::vector<core::CapturedScreen> screens) {
  // Locked only once the capture is done, so readers of the old images do not wait for a capture.
  auto prepared = RUVA_TRY(core::lock_state_field(app, &AppState::prepared_screens));
  *prepared = std::move(screens);
  return {};
}

util::Result<void> clear_prepared_overlays(const fw::App& app) {
  auto prepared = RUVA_TRY(core::lock_state_field(app, &AppState::prepared_screens));
  std::vector<core::CapturedScreen>().swap(*prepared);  // the images' memory goes too
  return {};
}

util::Result<std::vector<ScreenInfo>> show_prepared_overlays_for(fw::App& app, const std::string& requester) {
  // Held to the end: prepared_screens comes before overlay_requester.
  auto prepared = RUVA_TRY(core::lock_state_field(app, &AppState::prepared_screens));
  // Checked before the requester is touched: without images, the earlier requester keeps its
  // claim.
  if (prepared->empty()) return util::fail(kNoPreparedScreens);
  auto state = core::app_state_get(app);
  if (!state) return util::fail(core::kAppStateMissing);

  std::optional<core::Label> previous;
  // A poisoned lock is passed over here and reported by the second lock below. The guard ends with
  // this statement, so the event to the previous requester is sent without holding
  // overlay_requester.
  if (auto field = state->overlay_requester.lock()) previous = std::exchange(**field, std::nullopt);
  // This also holds when the same window asks twice: it gets null for its first request and is
  // then recorded again.
  if (previous) (void)emit_region_selected(app, *previous, std::nullopt);  // superseded: no region for it
  {
    auto field = RUVA_TRY(util::lock_or_fail(state->overlay_requester));
    *field = requester;
  }

  for (const auto& screen : *prepared) {
    std::string label = kOverlayLabelPrefix + screen.id;
    // The open window is left as it is; no new position or size is sent to it.
    if (app.window(label)) continue;  // still open from an earlier selection
    // The position is passed on unscaled, while the size is divided by the scale: 3840 x 2160 at
    // 2.0 asks for 1920 x 1080. If a request fails, the requester stays recorded and the windows
    // already asked for are not taken back.
    RUVA_TRY(core::dispatch_window_action(
        app, core::window_action::OpenOverlay{label, screen.id, static_cast<double>(screen.x),
                                              static_cast<double>(screen.y), screen.width / screen.scale_factor,
                                              screen.height / screen.scale_factor}));
  }
  return screen_info_list(*prepared);
}

util::Result<void> destroy_overlay_windows(const fw::App& app) {
  // Kept in a local because the filtered view only refers to the vector.
  const auto labels = app.window_labels();
  for (const auto& label : first_overlay_label(labels)) RUVA_TRY(queue_destroy_window(app, label));
  return {};
}

util::Result<void> emit_region_selected(fw::App& app, const std::string& label, std::optional<std::string> png_base64) {
  // Going through Json gives a quoted, escaped string or a bare null, so the receiver can parse
  // either as JSON.
  const util::Json payload = png_base64 ? util::Json(std::move(*png_base64)) : util::Json(nullptr);
  return app.emit_to(label, kRegionSelectedEvent, util::to_json_text(payload));
}

void register_overlay_commands(core::CommandTable& table) {
  table.define("capture_screens", capture_screens);
  table.define("prepare_overlays", prepare_overlays);
  table.define("open_overlays", open_overlays);
  table.define("show_prepared_overlays", show_prepared_overlays);
  table.define("cancel_prepared_overlays", cancel_prepared_overlays);
  table.define("close_overlays", close_overlays);
  table.define("report_region", report_region);
  table.define("get_overlay_image", get_overlay_image);
}

}  // namespace ruva::capture
