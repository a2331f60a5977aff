// PLACEHOLDER: the account page is built on another branch; until it is merged the Account
// section only shows who is signed in.
import { useSyncExternalStore, type ReactElement } from 'react';
import { accountController } from '../../account/accountController';
import type { AppSettings } from '../../settings';

export function AccountSection(props: { settings: AppSettings }): ReactElement {
  const accounts = accountController();
  const state = useSyncExternalStore(accounts.onAccountChanged, accounts.getAccountState);
  const de = props.settings.general.language === 'de';
  return (
    <div className="settings-card" data-placeholder="account-page">
      <p>{state.session ? state.session.email : de ? 'Nicht angemeldet' : 'Not signed in'}</p>
    </div>
  );
}
