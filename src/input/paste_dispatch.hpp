#pragma once
// The last stretch of a text insertion, run with the clipboard operation lock held: the context
// fitting, the selection re-check, the clipboard write and the paste chord or typed input.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "input/context_windows.hpp"
#include "input/target_checks.hpp"
#include "util/guarded.hpp"
#include "util/result.hpp"
#include "win32/types.hpp"

namespace ruva::input {

struct PastePlan {
  TargetIdentity identity;
  win32::HWND target = 0;
  std::optional<std::string> html;
  bool ai_generated = false;
  // The sequence number of the dispatch's clipboard write; 0 when there is none.
  std::shared_ptr<std::atomic<std::uint32_t>> sequence = std::make_shared<std::atomic<std::uint32_t>>(0);
  // The class of the window in front when the input was sent.
  std::shared_ptr<util::Guarded<std::optional<std::string>>> foreground_class =
      std::make_shared<util::Guarded<std::optional<std::string>>>();
  bool allow_own_window = false;
  std::optional<PasteChord> chord;  // nothing: typed input
};

// The text actually sent, or an error text. The caller holds the clipboard operation lock.
util::Result<std::string> insert_with_context(const std::optional<std::string>& original_selection,
                                              ContextLanguage language, win32::HWND target, std::string text,
                                              PastePlan& plan);

// The caller holds the clipboard operation lock.
util::Result<void> dispatch_paste(PastePlan& plan, std::string_view text);

}  // namespace ruva::input
