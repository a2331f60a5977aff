// The page's notices: the store every part of a page posts to, and the chat window's hosts.
export {
  autoDismissMs,
  dismiss,
  getDismissAt,
  getNotices,
  getNoticeView,
  notify,
  notifyIf,
  onNoticesChanged,
  resetNoticesForTests,
  setNoticeView,
  TRANSIENT_NOTICE_MS,
  type LocalizedNotice,
  type Notice,
  type NoticeAction,
  type NoticeKind,
  type NoticeView,
} from './store';
export { FloatingNoticeHost, InlineNoticeHost, PanelNoticeHost } from './NoticeHosts';
export { ViewBoundary } from './ViewBoundary';
