/*
 * Decides whether a window label may use a command of a given gate class. GateRules::parse turns
 * the contract's JSON into a list of label rules per class, and check compares a label with the
 * list of one class. The rules of the embedded contract are parsed on first use and shared by
 * later checks. A label that matches no rule is refused.
 */
#include "core/window_gate.hpp"

#include "core/embedded_contract.hpp"
#include "util/panic.hpp"

namespace ruva::core {

namespace {
// Parsing names and checking completeness both walk this list, so a new enum value has to be added
// here as well as in window_gate_class_name.
constexpr WindowGateClass kAllClasses[] = {WindowGateClass::ControllerOnly, WindowGateClass::AppOnly,
                                           WindowGateClass::OverlayOnly, WindowGateClass::AppOrOverlay};

// Fills {label} and {gate} in one pass, so a label that itself reads "{gate}" stays as written.
std::string fill_refusal(std::string_view pattern, std::string_view label, std::string_view gate) {
  // Text that came from label or gate is appended to the output and not scanned again; only the
  // pattern is searched for placeholders.
  std::string out;
  for (std::size_t i = 0; i < pattern.size();) {
    auto rest = pattern.substr(i);
    if (rest.starts_with("{label}")) {
      out += label;
      i += 7;
    } else if (rest.starts_with("{gate}")) {
      out += gate;
      i += 6;
    } else {
      out += pattern[i++];
    }
  }
  return out;
}
}  // namespace

const char* window_gate_class_name(WindowGateClass gate) {
  switch (gate) {
    case WindowGateClass::ControllerOnly: return "ControllerOnly";
    case WindowGateClass::AppOnly: return "AppOnly";
    case WindowGateClass::OverlayOnly: return "OverlayOnly";
    case WindowGateClass::AppOrOverlay: return "AppOrOverlay";
  }
  // Reached only by a value outside the enumeration, such as one cast from a number.
  return "AppOnly";
}

util::Result<WindowGateClass> parse_window_gate_class(std::string_view name) {
  for (auto gate : kAllClasses)
    if (name == window_gate_class_name(gate)) return gate;
  return util::fail("unknown gate class " + std::string(name));
}

util::Result<GateRules> GateRules::parse(const util::Json& gates) {
  GateRules rules;
  try {
    rules.refusal_ = gates.at("refusal").get<std::string>();
    // Label kinds are collected first because the classes below refer to them by name.
    std::map<std::string, LabelRule, std::less<>> labels;
    for (const auto& [name, rule] : gates.at("labels").items()) {
      // When a kind has both keys, "exact" wins. With neither, at("prefix") throws and the handler
      // below turns that into an error.
      if (rule.contains("exact")) labels[name] = LabelRule{rule["exact"].get<std::string>(), false};
      else labels[name] = LabelRule{rule.at("prefix").get<std::string>(), true};
    }
    for (const auto& [name, members] : gates.at("classes").items()) {
      auto gate = RUVA_TRY(parse_window_gate_class(name));
      // Creates the entry even when the member list is empty, so such a class passes the
      // completeness check below and then refuses every label.
      auto& admitted = rules.admitted_[gate];
      for (const auto& member : members) {
        auto it = labels.find(member.get<std::string>());
        if (it == labels.end()) return util::fail("gate class " + name + " names an unknown label kind");
        admitted.push_back(it->second);
      }
    }
  } catch (const util::Json::exception& e) {
    return util::fail(std::string("malformed gate rules: ") + e.what());
  }
  // A class left out of the contract is an error here, at parse time, instead of a refusal at each
  // later check.
  for (auto gate : kAllClasses)
    if (!rules.admitted_.contains(gate))
      return util::fail(std::string("gate class without rules: ") + window_gate_class_name(gate));
  return rules;
}

util::Result<void> GateRules::check(std::string_view label, WindowGateClass gate) const {
  // One matching rule is enough. With the prefix "chat-", the label "chat-7" passes; an exact rule
  // "chat" would refuse it.
  if (auto it = admitted_.find(gate); it != admitted_.end())
    for (const auto& rule : it->second)
      if (rule.prefix ? label.starts_with(rule.text) : label == rule.text) return {};
  return util::fail(fill_refusal(refusal_, label, window_gate_class_name(gate)));
}

const GateRules& contract_gate_rules() {
  // A function-local static is initialised once, even when several threads arrive together, and is
  // only read afterwards. Broken rules end in a panic, as no gate decision could be made without
  // them.
  static const GateRules rules = [] {
    auto contract = util::parse_json(kEmbeddedCommandContract);
    if (!contract) util::panic("the compiled-in command contract is malformed: " + contract.error());
    auto parsed = GateRules::parse((*contract)["gates"]);
    if (!parsed) util::panic("the compiled-in command contract is malformed: " + parsed.error());
    return std::move(*parsed);
  }();
  return rules;
}

util::Result<void> check_window_gate(std::string_view label, WindowGateClass gate) {
  return contract_gate_rules().check(label, gate);
}

}  // namespace ruva::core
