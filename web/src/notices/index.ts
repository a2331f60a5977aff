// The page's notices: the store every part of a page posts to, and the chat window's two hosts.
export {
  autoDismissMs,
  dismiss,
  getDismissAt,
  getNotices,
  notify,
  notifyIf,
  onNoticesChanged,
  resetNoticesForTests,
  TRANSIENT_NOTICE_MS,
  type LocalizedNotice,
  type Notice,
  type NoticeAction,
  type NoticeKind,
} from './store';
export { FloatingNoticeHost, InlineNoticeHost } from './NoticeHosts';
export { ViewBoundary } from './ViewBoundary';
