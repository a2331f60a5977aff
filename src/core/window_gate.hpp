#pragma once
// The window gate: which window labels may call a command of each gate class. The rules and
// the refusal text come from the shared contract, so the pages' fake host applies the same ones.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"
#include "util/result.hpp"

namespace ruva::core {

enum class WindowGateClass : std::uint8_t { ControllerOnly = 0, AppOnly = 1, OverlayOnly = 2, AppOrOverlay = 3 };

const char* window_gate_class_name(WindowGateClass gate);
util::Result<WindowGateClass> parse_window_gate_class(std::string_view name);

class GateRules {
 public:
  // Reads the contract's "gates" section.
  static util::Result<GateRules> parse(const util::Json& gates);

  // Ok when `label` belongs to the class; else "Fenster-Gate: {label} darf diesen Command nicht aufrufen ({class})".
  util::Result<void> check(std::string_view label, WindowGateClass gate) const;

 private:
  struct LabelRule {
    std::string text;
    bool prefix = false;  // a prefix admits the bare prefix too
  };
  std::map<WindowGateClass, std::vector<LabelRule>> admitted_;
  std::string refusal_;
};

// The rules of the compiled-in contract.
const GateRules& contract_gate_rules();
util::Result<void> check_window_gate(std::string_view label, WindowGateClass gate);

}  // namespace ruva::core
