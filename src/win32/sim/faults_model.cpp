/*
 * Holds the planned faults as a list of rules in the order they were added and works out, call by
 * call, which of them apply. A failure, a delay and a scenario change all become the same kind of
 * rule. next_call counts the call against the rules that match it and merges those in force into
 * one plan, which it returns for the caller to carry out.
 */
#include "win32/sim/faults_model.hpp"

#include <algorithm>

#include "win32/sim/names.hpp"

namespace ruva::win32::sim {

void FaultsModel::add(const DesktopLock&, Op op, const Failure& failure) {
  rules_.push_back(Rule{op, failure.from_call, failure.times, failure.code, {}, fold_case(failure.target),
                        failure.format, failure.accepted});
}

void FaultsModel::add(const DesktopLock&, Op op, const Delay& delay) {
  rules_.push_back(
      Rule{op, delay.from_call, delay.times, std::nullopt, delay.duration, fold_case(delay.target), delay.format});
}

void FaultsModel::add(const DesktopLock&, Op op, unsigned call, std::function<void()> change) {
  Rule rule{op, call, 1, std::nullopt, {}, {}, 0};
  rule.change = std::move(change);
  rules_.push_back(std::move(rule));
}

void FaultsModel::clear(const DesktopLock&, Op op) {
  std::erase_if(rules_, [&](const Rule& r) { return r.op == op; });
}

FaultsModel::Planned FaultsModel::next_call(const DesktopLock&, Op op, std::u16string_view target,
                                            std::uint32_t format) {
  Planned planned;
  const std::u16string folded = fold_case(std::u16string(target));
  for (auto rule = rules_.begin(); rule != rules_.end();) {
    bool about_this_call = rule->op == op && (rule->target.empty() || rule->target == folded) &&
                           (rule->format == 0 || rule->format == format);
    // The count moves only for a matching call, because the test stops before the increment
    // otherwise.
    if (!about_this_call || ++rule->seen < rule->from_call) {
      ++rule;
      continue;
    }
    if (rule->change)
      planned.changes.push_back(rule->change);
    else if (!rule->code)
      planned.delay += rule->delay;
    else if (!planned.code) {
      planned.code = rule->code;
      planned.accepted = rule->accepted;
    }
    // The covering call itself is included: with from_call 3 and times 2, call 3 gives 1 and call
    // 4 gives 2, so the rule goes after call 4. A failure outranked by an earlier one uses up its
    // calls all the same.
    unsigned covered_so_far = rule->seen - rule->from_call + 1;
    bool spent = rule->times != until_cleared && covered_so_far >= rule->times;
    rule = spent ? rules_.erase(rule) : rule + 1;
  }
  return planned;
}

}  // namespace ruva::win32::sim
