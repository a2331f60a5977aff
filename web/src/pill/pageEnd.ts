// How a pill page ends when its run cannot: kept apart from the run so that the page's entry can
// end a page whose module never arrived.
import { headlessComplete, headlessFeedback } from '../bridge';
import { translate } from '../i18n/translate';

export const NOTIFICATION_TITLE = 'Ruva DI';

/**
 * A pill page that failed before its run could take over: the text action ends as failed (its
 * sound), the pill is hidden and destroyed. A notification comes only when the back-end could not
 * be told, as at the end of a run.
 */
export async function endFailedPage(): Promise<void> {
  let feedbackFailed = false;
  await headlessFeedback('failed').catch(() => (feedbackFailed = true));
  await headlessFeedback('hide').catch(() => (feedbackFailed = true));
  const notification = feedbackFailed ? { title: NOTIFICATION_TITLE, text: String(translate('headlessFailed')) } : undefined;
  await headlessComplete(notification).catch(() => null);
}
