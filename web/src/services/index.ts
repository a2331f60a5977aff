// The pages' application services: updates, factory reset, product events, the retention
// reminder, the taskbar-pin offer, the hints and the distribution channel.
export { channelHasUpdater, DISTRIBUTION_CHANNEL, type DistributionChannel } from './channel';
export { factoryReset, followFactoryReset, RESET_FOLLOWER_KEY, takeResetFollowerMark } from './factoryReset';
export { showLegacyAppHint, showStoreMigrationNotice } from './hints';
export { recordProductEvent, type ProductEventType } from './productEvents';
export { nudgeKind, qualifiesForNudge, recordRetentionActivity, startRetentionReminder, type RetentionState } from './retention';
export { offerTaskbarPin, recordSuccessfulQuestion } from './taskbarPin';
export { classifyUpdateFailure, type UpdateFailure } from './updateFailure';
export {
  closeAppUpdate,
  getAppUpdateInstallSnapshot,
  installAppUpdate,
  isAppUpdateInstallInProgress,
  onAppUpdateInstallChanged,
  type AppUpdateInstallState,
  type InstallPhase,
} from './updateInstall';
export { createUpdateNotifier, useUpdateNotifier } from './updateNotice';
export {
  markUpdateNoticeDismissed,
  readDismissedUpdateVersion,
  resolveAutoUpdatePolicy,
  runActivityUpdateCheck,
  runAutoUpdateCheck,
  useAutoUpdateCheck,
  useBuildInstallsUpdates,
  type AutoUpdatePolicy,
  type UpdateHandler,
  type UpdateOffer,
} from './updates';
export { usePageServices, type PageServices } from './usePageServices';
export { maintenanceRetentionDays } from '../settings/defaults';
