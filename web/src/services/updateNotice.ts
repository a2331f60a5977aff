// The chat window's update notice: one announced version with its held handle, a dismissed
// version never announced again, and the notice following the installation.
import { useCallback, useEffect, useRef } from 'react';
import type { AppUpdate } from '../bridge';
import { translate } from '../i18n/translate';
import { getNotices, notify } from '../notices/store';
import { closeAppUpdate, installAppUpdate, isAppUpdateInstallInProgress, onAppUpdateInstallChanged, type AppUpdateInstallState } from './updateInstall';
import { markUpdateNoticeDismissed, readDismissedUpdateVersion, type UpdateHandler } from './updates';

export const UPDATE_NOTICE_KEY = 'update-auto';

const noticeShown = () => getNotices().some((n) => n.key === UPDATE_NOTICE_KEY);
const release = (update: AppUpdate) => void closeAppUpdate(update).catch(() => null);

export interface UpdateNotifier {
  handle: UpdateHandler;
  /** Stops following the installation and releases the held handle. */
  dispose(): void;
}

export function createUpdateNotifier(): UpdateNotifier {
  let held: AppUpdate | null = null;
  let announced: string | null = null;

  // A failed installation is shown by the notice that follows the install state.
  const installNow = (update: AppUpdate) => () => void installAppUpdate(update).catch(() => null);
  const busyAction = () => ({ label: String(translate('updateNow')), run: () => {}, loading: true });

  const follow = (snapshot: AppUpdateInstallState) => {
    if (!noticeShown() || snapshot.update === null || snapshot.update !== held) return;
    if (snapshot.phase === 'downloading') {
      notify(() => ({
        key: UPDATE_NOTICE_KEY,
        kind: 'info',
        text: String(translate('updateDownloading')),
        persistent: true,
        dismissible: false,
        progress: snapshot.total ? Math.min(1, snapshot.downloaded / snapshot.total) : 0,
        action: busyAction(),
      }));
    } else if (snapshot.phase === 'installing') {
      notify(() => ({
        key: UPDATE_NOTICE_KEY,
        kind: 'info',
        text: String(translate('updateInstalling')),
        persistent: true,
        dismissible: false,
        progress: 1,
        action: busyAction(),
      }));
    } else if (snapshot.phase === 'failed') {
      const update = snapshot.update;
      notify(() => ({
        key: UPDATE_NOTICE_KEY,
        kind: 'error',
        text: String(translate('updateInstallFailed')),
        action: { label: String(translate('updateNow')), run: installNow(update) },
        onClose: () => {
          release(update);
          if (held === update) held = null;
          announced = null;
        },
      }));
    }
  };
  const unfollow = onAppUpdateInstallChanged(follow);

  const handle: UpdateHandler = ({ version, update }) => {
    if (version === readDismissedUpdateVersion() || isAppUpdateInstallInProgress()) {
      release(update);
      return true;
    }
    if (announced === version && noticeShown()) {
      if (update !== held) release(update);
      return true;
    }
    if (held && held !== update) release(held);
    held = update;
    announced = version;
    notify(() => ({
      key: UPDATE_NOTICE_KEY,
      kind: 'info',
      persistent: true,
      text: String(translate('updateAvailable')).replace('{version}', version),
      action: { label: String(translate('updateNow')), run: installNow(update) },
      onClose: () => {
        markUpdateNoticeDismissed(version);
        release(update);
        if (held === update) held = null;
        announced = null;
      },
    }));
    return true;
  };

  return {
    handle,
    dispose() {
      unfollow();
      if (held) release(held);
      held = null;
      announced = null;
    },
  };
}

/** The window's notifier while the page lives; a handle offered without one is not taken. */
export function useUpdateNotifier(): UpdateHandler {
  const current = useRef<UpdateNotifier | null>(null);
  useEffect(() => {
    const notifier = createUpdateNotifier();
    current.current = notifier;
    return () => {
      notifier.dispose();
      if (current.current === notifier) current.current = null;
    };
  }, []);
  return useCallback((offer) => current.current?.handle(offer) ?? false, []);
}
