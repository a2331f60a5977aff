// The account page: who is signed in, the decision on an account switch, the export and the
// deletion of the account's data, and signing out; the sign-in view while nobody is signed in.
import { useEffect, useRef, useState, type ReactElement } from 'react';
import { AccountError, accountController, type AccountController, type AccountState } from '../../account/accountController';
import type { AccountRecord } from '../../account/records';
import { useTranslate } from '../../i18n/useTranslate';
import { useViewTexts } from './viewTexts';
import { dismiss, notify } from '../../notices/store';
import { ConfirmDialog } from '../dialogs/ConfirmDialog';
import { SignInView } from './SignInView';
import './account.css';

export interface AccountPageProps {
  /** The service base URL the account lives at. */
  serviceBaseUrl: string;
  /** Raised by the host when the user asks for the account to be loaded again (loaded fresh). */
  reloadRequest?: number;
  account?: AccountController;
}

const LOAD_NOTICE = 'account-load';

function useAccountState(account: AccountController): AccountState {
  const [state, setState] = useState(account.getAccountState);
  useEffect(() => {
    setState(account.getAccountState());
    return account.onAccountChanged(setState);
  }, [account]);
  return state;
}

export function AccountPage(props: AccountPageProps): ReactElement {
  const t = useTranslate();
  const v = useViewTexts();
  const account = props.account ?? accountController();
  const state = useAccountState(account);
  const session = state.session;
  const [record, setRecord] = useState<AccountRecord | null>(state.account);
  const [exporting, setExporting] = useState(false);
  const [exportError, setExportError] = useState<string | null>(null);
  const [deletion, setDeletion] = useState<{ busy: boolean; error: string | null } | null>(null);
  const [switching, setSwitching] = useState(false);
  const loadedReload = useRef(props.reloadRequest ?? 0);

  // Loaded whenever the session changes or a reload is asked for: the kept record first, then
  // the service's, else the last one known for this e-mail.
  useEffect(() => {
    if (!session) {
      setRecord(null);
      dismiss(LOAD_NOTICE);
      return;
    }
    let live = true;
    const reload = props.reloadRequest ?? 0;
    const fresh = reload !== loadedReload.current;
    loadedReload.current = reload;
    setRecord(account.getAccountState().account);
    account.getAccount(props.serviceBaseUrl, fresh ? { fresh: true } : {}).then(
      (loaded) => live && setRecord(loaded),
      (error: unknown) => {
        if (!live) return;
        const last = account.lastKnownAccount(session.email);
        if (last) return setRecord(last);
        if (!(error instanceof AccountError && error.code === 'auth-expired')) {
          notify({ key: LOAD_NOTICE, kind: 'error', text: String(t('accountLoadFailed')) });
        }
      },
    );
    return () => {
      live = false;
    };
    // The language is not a reason to load again, so `t` is left out.
  }, [account, session, props.serviceBaseUrl, props.reloadRequest]);

  if (!session) return <SignInView serviceBaseUrl={props.serviceBaseUrl} account={account} />;

  const email = record?.email || session.email;
  const exportData = async () => {
    setExporting(true);
    setExportError(null);
    try {
      await account.downloadAccountExport(props.serviceBaseUrl);
      notify({ key: 'account-export-ready', kind: 'success', text: t('accountExportSuccess') });
    } catch (error) {
      setExportError(error instanceof Error && error.message ? error.message : t('accountExportFailed'));
    } finally {
      setExporting(false);
    }
  };
  const deleteAccount = async () => {
    setDeletion({ busy: true, error: null });
    try {
      await account.deleteAccount(props.serviceBaseUrl);
      setDeletion(null);
      notify({ key: 'account-deleted', kind: 'success', text: t('accountDeleteSuccess') });
    } catch (error) {
      setDeletion({ busy: false, error: error instanceof Error && error.message ? error.message : t('accountDeleteFailed') });
    }
  };
  const decideSwitch = async (confirm: boolean) => {
    setSwitching(true);
    try {
      await (confirm ? account.confirmAccountSwitch() : account.rejectAccountSwitch());
    } catch {
      // The decision failed in the back-end; the dialog stays for another try.
    } finally {
      setSwitching(false);
    }
  };

  return (
    <div className="account-page">
      <div className="account-identity">
        <span className="account-badge" aria-hidden="true">
          {email ? email.charAt(0).toUpperCase() : '?'}
        </span>
        <div className="account-who">
          <span className="muted">{t('accountSignedIn')}</span>
          <span className="account-email">{email || t('accountUnknown')}</span>
        </div>
        <button type="button" className="text-button" onClick={() => void account.logout().catch(() => null)}>
          {t('accountSignOut')}
        </button>
      </div>
      <section className="account-data" aria-labelledby="account-data-title">
        <h3 id="account-data-title">{t('accountDataActionsTitle')}</h3>
        <div className="account-data-actions">
          <button type="button" className="text-button" disabled={exporting} aria-busy={exporting} onClick={() => void exportData()}>
            {exporting ? v.accountPreparing : t('legalAccountExport')}
          </button>
          <button type="button" className="text-button danger" onClick={() => setDeletion({ busy: false, error: null })}>
            {t('legalAccountDelete')}
          </button>
        </div>
        {exportError ? (
          <p className="account-error" role="alert">
            {exportError}
          </p>
        ) : null}
      </section>
      {state.pendingSwitch ? (
        <ConfirmDialog
          title={String(t('confirmAccountSwitchTitle')(state.pendingSwitch.email || undefined))}
          body={t('confirmAccountSwitchBody')}
          action={t('confirmAccountSwitchAction')}
          busy={switching}
          onConfirm={() => void decideSwitch(true)}
          onCancel={() => void decideSwitch(false)}
        />
      ) : null}
      {deletion ? (
        <ConfirmDialog
          danger
          title={t('accountDeleteConfirmTitle')}
          body={t('accountDeleteConfirmBody')}
          action={t('accountDeleteConfirmAction')}
          busy={deletion.busy}
          error={deletion.error}
          onConfirm={() => void deleteAccount()}
          onCancel={() => setDeletion(null)}
        />
      ) : null}
    </div>
  );
}
