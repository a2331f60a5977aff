/*
 * Answers two page commands by running a platform operation on a blocking job and waiting for its
 * result. The handlers keep only a reference to the platform object, so that object must outlive
 * every call made through the table. Failures part ways here: a failed probe is logged and
 * answered with a fallback report, while a failed settings call becomes the command's error.
 */
#include "system/capabilities/capability_commands.hpp"

#include <fmt/format.h>

#include "system/diagnostics/diagnostics.hpp"

namespace ruva::system::capabilities {

namespace {

namespace diagnostics = system::diagnostics;

// The refused caller never gets here: the table answers it the undetermined report itself.
util::Result<core::CommandOutput> platform_capabilities(core::CommandCall& call, const platform::Platform& platform) {
  auto probe = call.app.runtime()
                   .spawn_blocking_job<CapabilityProbe>([&platform] { return util::Result<CapabilityProbe>(platform.capability_snapshot()); })
                   .wait();
  if (!probe) {
    diagnostics::diagnostics_event(diagnostics::DiagnosticCategory::Capabilities, diagnostics::LogLevel::Error,
                                   "system", "capability probe task failed",
                                   diagnostics::fields::SourceTag{fmt::format("platform_capabilities: {}", probe.error())});
    // The command still succeeds after a failed probe, so the caller gets a report of the usual
    // shape and needs no error path.
    return util::Json(to_json(undetermined_capabilities()));
  }
  util::Json report = to_json(probe->capabilities);
  diagnostics::JsonObject reasons;
  for (const auto& [key, reason] : probe->disabled_reasons) reasons.emplace(key, reason);
  // The report is passed as an lvalue here and moved only in the return below; moving it earlier
  // would leave the answer empty.
  diagnostics::diagnostics_event(diagnostics::DiagnosticCategory::Capabilities, diagnostics::LogLevel::Info, "system",
                                 "platform capabilities", diagnostics::fields::Capabilities{report, std::move(reasons)});
  return util::Json(std::move(report));
}

util::Result<core::CommandOutput> open_permission_settings(core::CommandCall& call, const platform::Platform& platform) {
  // The argument reader already refused every text outside the three kinds.
  const auto kind = permission_kind_from(call.arg(0).get<std::string>());
  if (!kind) return util::fail("invalid permission kind");
  // The kind is copied into the job, and an error from the job leaves the command at this point.
  RUVA_TRY(call.app.runtime()
               .spawn_blocking_job<void>([&platform, kind = *kind] { return platform.open_permission_settings_page(kind); })
               .wait());
  return util::Json(nullptr);
}

}  // namespace

void register_capability_commands(core::CommandTable& table) {
  register_capability_commands(table, platform::platform_object());
}

void register_capability_commands(core::CommandTable& table, const platform::Platform& platform) {
  table.define("platform_capabilities",
               [&platform](core::CommandCall& call) { return platform_capabilities(call, platform); });
  table.define("open_permission_settings",
               [&platform](core::CommandCall& call) { return open_permission_settings(call, platform); });
}

}  // namespace ruva::system::capabilities
