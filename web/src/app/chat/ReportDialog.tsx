// Reporting a chat to the service: a confirmation with the privacy text and the choice to
// include the chat's text, sent as the signed-in account.
import { useState, type ReactElement } from 'react';
import { accountController } from '../../account/accountController';
import type { ChatMessage } from '../../chat/chatMessage';
import { resilientFetch } from '../../engine/resilientFetch';
import { serviceBaseUrl } from '../../engine/serviceBase';
import { useTranslate } from '../../i18n';
import { notify } from '../../notices/store';
import { reportBody } from './rules';

/** Sends the report; rejects without a signed-in account or on a failed answer. */
export async function sendChatReport(baseUrlSetting: string, messages: readonly ChatMessage[], slotModel: string, includeText: boolean): Promise<string> {
  const baseUrl = serviceBaseUrl(baseUrlSetting);
  const account = accountController();
  if (!account.getAccountState().session) throw new Error('not signed in');
  const token = await account.getAccessToken(baseUrl);
  if (!token) throw new Error('not signed in');
  const body = reportBody(messages, slotModel, includeText, new Date());
  const response = await resilientFetch(
    `${baseUrl}/reports`,
    { method: 'POST', headers: { authorization: `Bearer ${token}`, 'content-type': 'application/json' }, body: JSON.stringify(body) },
    { profile: 'background' },
  );
  if (!response.ok) throw new Error(`report failed: ${response.status}`);
  return body.messageId;
}

export function ReportDialog(props: { onSend(includeText: boolean): Promise<string>; onClose(): void }): ReactElement {
  const t = useTranslate();
  const [includeText, setIncludeText] = useState(false);
  const [sending, setSending] = useState(false);
  const send = async () => {
    setSending(true);
    try {
      const id = await props.onSend(includeText);
      notify({ key: `reported-chat-${id}`, place: 'chat', kind: 'info', text: t('reportChatSent') });
      props.onClose();
    } catch {
      notify({ key: 'report-chat-failed', place: 'chat', kind: 'error', text: t('reportChatFailed') });
    } finally {
      setSending(false);
    }
  };
  return (
    <div className="dialog-scrim" data-no-drag="true">
      <div className="dialog" role="dialog" aria-modal="true" aria-labelledby="report-title">
        <h2 id="report-title">{t('reportChatTitle')}</h2>
        <p className="muted">{t('reportChatPrivacy')}</p>
        <label className="check">
          <input type="checkbox" checked={includeText} onChange={(e) => setIncludeText(e.target.checked)} />
          {t('reportChatIncludeText')}
        </label>
        <div className="dialog-actions">
          <button type="button" className="text-button" onClick={props.onClose}>
            {t('cancel')}
          </button>
          <button type="button" className="text-button primary" disabled={sending} aria-busy={sending} onClick={() => void send()}>
            {t('reportChatSend')}
          </button>
        </div>
      </div>
    </div>
  );
}
