// Product events: a small record of what the user did, sent to the service as the signed-in
// account. Without an account nothing is sent; callers ignore failures.
import { accountController } from '../account/accountController';
import { resilientFetch } from '../engine/resilientFetch';
import { serviceBaseUrl } from '../engine/serviceBase';
import { getSettingsState } from '../settings/session';

export type ProductEventType =
  | 'app_opened'
  | 'clipboard_nudge_opened'
  | 'clipboard_nudge_shown'
  | 'taskbar_pin_shown'
  | 'taskbar_pin_clicked'
  | 'taskbar_pin_succeeded';

export async function recordProductEvent(eventType: ProductEventType): Promise<void> {
  const baseUrl = serviceBaseUrl(getSettingsState().settings.service.baseUrl);
  const account = accountController();
  await account.initAccount().catch(() => null);
  const token = await account.getAccessToken(baseUrl);
  if (!token) return;
  const response = await resilientFetch(
    `${baseUrl}/product-events`,
    {
      method: 'POST',
      headers: { authorization: `Bearer ${token}`, 'content-type': 'application/json' },
      body: JSON.stringify({ eventId: crypto.randomUUID(), eventType }),
    },
    { profile: 'background' },
  );
  await response.body?.cancel().catch(() => null);
  if (!response.ok) throw new Error(`product_event_${response.status}`);
}

/** For callers that only report: the event is sent in the background and a failure is dropped. */
export function sendProductEvent(eventType: ProductEventType): void {
  void recordProductEvent(eventType).catch(() => null);
}
