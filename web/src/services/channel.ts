// The build's distribution channel: the direct download has the updater; the store build has
// none and tells the user once that the direct version's data was imported.
export type DistributionChannel = 'direct' | 'store';

export const DISTRIBUTION_CHANNEL: DistributionChannel = __DISTRIBUTION_CHANNEL__ === 'store' ? 'store' : 'direct';

export const channelHasUpdater = (channel: DistributionChannel = DISTRIBUTION_CHANNEL): boolean => channel === 'direct';
