// PLACEHOLDER: the account page is built on another branch; until it is merged the Account
// section only shows who is signed in.
import type { ReactElement } from 'react';
import type { AppSettings } from '../../settings';
import { useAccountState } from './useAccountState';

export function AccountSection(props: { settings: AppSettings }): ReactElement {
  const state = useAccountState();
  const de = props.settings.general.language === 'de';
  return (
    <div className="settings-card" data-placeholder="account-page">
      <p>{state.session ? state.session.email : de ? 'Nicht angemeldet' : 'Not signed in'}</p>
    </div>
  );
}
