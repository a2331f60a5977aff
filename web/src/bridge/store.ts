// The key-value store files, through the framework's store component.
import type { HostStore, StoreOptions } from './host';
import { getHost } from './hostHolder';

export const openStore = (path: string, options: StoreOptions): Promise<HostStore> =>
  getHost().store.load(path, options);
