// The back-end's settings broadcast: it accepts an object of at most 524,288 bytes whose
// top-level keys are the settings groups, and emits it to every window unchanged.

export const SETTINGS_PAYLOAD_LIMIT = 524_288;

/** The top-level groups the back-end lets through. */
export const SETTINGS_GROUPS: readonly string[] = [
  'version', 'revision', 'modelSource', 'general', 'shortcuts',
  'providers', 'modelSlots', 'defaultSlot', 'service', 'advanced',
  'history', 'webSearch', 'prompts', 'promptChips', 'diagnostics',
  'migrationNotices', 'legacyUninstallHintShown', 'parkedSlots', 'parkedWebSearch', 'onboardingCompleted',
  'readyNoticeShown',
];

/** Whether the back-end would send the payload; its refusal text when not. */
export function checkSettingsPayload(payload: unknown): { ok: true } | { ok: false; error: string } {
  if (typeof payload !== 'object' || payload === null || Array.isArray(payload)) {
    return { ok: false, error: 'Payload muss ein Objekt sein' };
  }
  if (new TextEncoder().encode(JSON.stringify(payload)).length > SETTINGS_PAYLOAD_LIMIT) {
    return { ok: false, error: 'Payload ist zu groß' };
  }
  if (Object.keys(payload).some((key) => !SETTINGS_GROUPS.includes(key))) {
    return { ok: false, error: 'Payload enthält unbekannte Top-Level-Gruppen' };
  }
  return { ok: true };
}
