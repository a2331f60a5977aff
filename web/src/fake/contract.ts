// The shared command contract, as the back-end's dispatcher declares it.
import raw from '../../../contract/commands.json';

export type GateClass = 'ControllerOnly' | 'AppOnly' | 'OverlayOnly' | 'AppOrOverlay';
export type ArgType = 'boolean' | 'string' | 'number' | 'integer' | 'object' | 'array' | 'any';

export interface ContractArg {
  key: string;
  type: ArgType;
  optional?: boolean;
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

export interface Contract {
  commands: ContractCommand[];
  events: { name: string; payload: string }[];
}

export const CONTRACT = raw as unknown as Contract;

/** Whether a window label passes a gate class; prefixes admit the bare prefix too. */
export function gateAdmits(gate: GateClass, label: string): boolean {
  const app = label === 'main' || label.startsWith('chat-');
  const overlay = label.startsWith('overlay-');
  switch (gate) {
    case 'ControllerOnly':
      return label === 'main';
    case 'AppOnly':
      return app;
    case 'OverlayOnly':
      return overlay;
    case 'AppOrOverlay':
      return app || overlay;
  }
}

export function gateRefusal(label: string, gate: GateClass): string {
  return `Fenster-Gate: ${label} darf diesen Command nicht aufrufen (${gate})`;
}
