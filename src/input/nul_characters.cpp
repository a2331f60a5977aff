#include "input/nul_characters.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "system/diagnostics/diagnostics.hpp"

namespace ruva::input {

namespace diagnostics = system::diagnostics;

std::string without_nul_characters(std::string_view text) {
  std::string kept(text);
  // NUL is one byte in UTF-8 and never part of a longer sequence.
  const auto dropped = static_cast<std::size_t>(std::ranges::distance(std::ranges::remove(kept, '\0')));
  if (dropped == 0) return kept;
  kept.resize(kept.size() - dropped);
  diagnostics::diagnostics_event(
      diagnostics::DiagnosticCategory::PlatformCall, diagnostics::LogLevel::Warn, "insertion",
      fmt::format("Dropped {} NUL character{} from the text", dropped, dropped == 1 ? "" : "s"),
      diagnostics::fields::OperationStatus{"drop_nul_characters", diagnostics::CallStatus::ok()});
  return kept;
}

}  // namespace ruva::input
