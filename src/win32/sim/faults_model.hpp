#pragma once
// The fault rules of a desktop and the count of calls each has seen.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/clock.hpp"
#include "win32/sim/desktop_lock.hpp"
#include "win32/sim/faults.hpp"

namespace ruva::win32::sim {

class FaultsModel {
 public:
  struct Planned {
    util::Clock::Duration delay{};
    std::optional<std::int64_t> code;  // of the earliest added failure that covers the call
    unsigned accepted = 0;             // of that failure (SendInput)
    std::vector<std::function<void()>> changes;  // scenario changes to make before the call
  };

  void add(const DesktopLock&, Op op, const Failure& failure);
  void add(const DesktopLock&, Op op, const Delay& delay);
  void add(const DesktopLock&, Op op, unsigned call, std::function<void()> change);
  void clear(const DesktopLock&, Op op);
  // Counts one call of `op` (about `target`, for operations that name one) and answers what the
  // rules covering it plan for it.
  // A `format` of 0 is a call about no clipboard format.
  Planned next_call(const DesktopLock&, Op op, std::u16string_view target = {}, std::uint32_t format = 0);

 private:
  struct Rule {
    Op op;
    unsigned from_call;
    unsigned times;
    std::optional<std::int64_t> code;  // a failure, else a delay
    util::Clock::Duration delay{};
    std::u16string target;  // folded; empty: every call of `op`
    std::uint32_t format;   // 0: every call of `op`
    unsigned accepted = 0;
    unsigned seen = 0;
    std::function<void()> change;  // a scenario change, else a failure or a delay
  };
  std::vector<Rule> rules_;
};

}  // namespace ruva::win32::sim
