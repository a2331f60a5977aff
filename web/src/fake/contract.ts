// The shared command contract, as the back-end's dispatcher declares it.
import raw from '../../../contract/commands.json';

export type GateClass = 'ControllerOnly' | 'AppOnly' | 'OverlayOnly' | 'AppOrOverlay';
/** integer: signed 64-bit; u64: unsigned 64-bit; choice: one of the listed texts. */
export type ArgType = 'boolean' | 'string' | 'number' | 'integer' | 'u64' | 'choice' | 'object' | 'array' | 'any';

export interface ContractArg {
  key: string;
  type: ArgType;
  optional?: boolean;
  /** The accepted texts of a choice. */
  choices?: string[];
  /** The type of every element of an array, where the contract fixes it. */
  items?: ArgType;
}

export interface ContractCommand {
  name: string;
  gate: GateClass;
  kind: 'sync' | 'async';
  area: string;
  args: ContractArg[];
  neutralResult?: unknown;
  body: 'json' | 'raw';
  result?: 'raw';
}

/** Names a window label by its whole text or by a prefix, which admits the bare prefix too. */
export type LabelRule = { exact: string } | { prefix: string };

/** Which window labels pass each gate class, and the text a refused call gets. */
export interface GateRules {
  /** With {label} and {gate} in place of the caller's label and the command's gate class. */
  refusal: string;
  labels: Record<string, LabelRule>;
  classes: Record<GateClass, string[]>;
}

export interface Contract {
  gates: GateRules;
  commands: ContractCommand[];
  events: { name: string; payload: string }[];
}

export const CONTRACT = raw as unknown as Contract;

function labelFits(rule: LabelRule, label: string): boolean {
  return 'exact' in rule ? label === rule.exact : label.startsWith(rule.prefix);
}

/** Whether a window label passes a gate class. */
export function gateAdmits(gate: GateClass, label: string, rules: GateRules = CONTRACT.gates): boolean {
  return (rules.classes[gate] ?? []).some((name) => {
    const rule = rules.labels[name];
    return rule !== undefined && labelFits(rule, label);
  });
}

export function gateRefusal(label: string, gate: GateClass, rules: GateRules = CONTRACT.gates): string {
  // One pass, so a label that itself reads "{gate}" or "$&" comes out as written.
  return rules.refusal.replace(/\{(label|gate)\}/g, (_, name: string) => (name === 'label' ? label : gate));
}
