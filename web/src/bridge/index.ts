// The bridge: the only page code that talks to the native side. Each function fixes a
// command name, shapes its arguments and, where needed, post-processes the answer.
// This barrel is what the pages import; each area lives in its own module beside it.
export type { Host, HostStore, Monitor, Rect, Unsubscribe } from './host';
export { HostRefusal, REFUSAL_RETRY_LATER, REFUSAL_SESSION_DELETED, refusalCode } from './host';
export { getHost, isInApplication, setHost } from './hostHolder';

export * from './windows';
export * from './system';
export * from './diagnostics';
export * from './shortcuts';
export * from './clipboard';
export * from './capture';
export * from './sessions';
export * from './credentials';
export * from './events';
export * from './store';
export { appFetch } from './appFetch';
export * from './updater';
