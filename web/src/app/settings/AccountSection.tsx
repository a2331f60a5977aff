// The Account section: the account page, at the service the settings point to.
import type { ReactElement } from 'react';
import { serviceBaseUrl } from '../../engine/serviceBase';
import type { AppSettings } from '../../settings';
import { AccountPage } from '../account/AccountPage';

export function AccountSection(props: { settings: AppSettings }): ReactElement {
  return <AccountPage serviceBaseUrl={serviceBaseUrl(props.settings.service.baseUrl)} />;
}
