// The one-time offer to pin the program to the taskbar, made after the third answered question.
import { getTaskbarPinStatus, requestTaskbarPin } from '../bridge';
import { currentLanguage } from '../i18n/language';
import { notify } from '../notices/store';
import { storageGet, storageSet } from '../shell/storage';
import { sendProductEvent } from './productEvents';

export const TASKBAR_PIN_KEY = 'ruva-di.taskbar-pin.v1';
export const PIN_NOTICE_KEY = 'taskbar-pin';
const QUESTIONS_BEFORE_OFFER = 3;
const PRODUCT_NAME = 'Ruva DI';

interface PinState {
  successfulQuestions: number;
  promptHandled: boolean;
}

function readPinState(): PinState {
  try {
    const value = JSON.parse(storageGet(TASKBAR_PIN_KEY) ?? 'null') as Partial<PinState> | null;
    return {
      successfulQuestions: Number.isSafeInteger(value?.successfulQuestions) ? Math.max(0, value!.successfulQuestions!) : 0,
      promptHandled: value?.promptHandled === true,
    };
  } catch {
    return { successfulQuestions: 0, promptHandled: false };
  }
}

const storePinState = (state: PinState) => storageSet(TASKBAR_PIN_KEY, JSON.stringify(state));

/** Counts an answered question; true exactly when the offer is due now. */
export function recordSuccessfulQuestion(): boolean {
  const state = readPinState();
  if (state.promptHandled) return false;
  const successfulQuestions = state.successfulQuestions + 1;
  storePinState({ ...state, successfulQuestions });
  return successfulQuestions === QUESTIONS_BEFORE_OFFER;
}

const TEXTS = {
  en: {
    offer: `Keep ${PRODUCT_NAME} within reach? Pin the app to your Windows taskbar.`,
    pin: 'Pin',
    pinned: `${PRODUCT_NAME} is now pinned.`,
    pinFailed: 'Pinning failed',
    statusFailed: 'Taskbar pinning failed',
    retry: 'Retry',
  },
  de: {
    offer: `${PRODUCT_NAME} griffbereit halten? Hefte die App an deine Windows-Taskleiste an.`,
    pin: 'Anheften',
    pinned: `${PRODUCT_NAME} ist jetzt angeheftet.`,
    pinFailed: 'Anheften fehlgeschlagen',
    statusFailed: 'Anheften an die Taskleiste fehlgeschlagen',
    retry: 'Erneut versuchen',
  },
};

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));
// Read when a notice is drawn, so a shown notice follows the window's language.
const texts = () => TEXTS[currentLanguage()];

let offering: Promise<void> | null = null;

/** Offers pinning once, when enough questions were answered; one run at a time. */
export function offerTaskbarPin(): Promise<void> {
  offering ??= runOffer().finally(() => {
    offering = null;
  });
  return offering;
}

async function runOffer(): Promise<void> {
  const state = readPinState();
  if (state.promptHandled || state.successfulQuestions < QUESTIONS_BEFORE_OFFER) return;
  let status: { supported: boolean; pinned: boolean };
  try {
    status = await getTaskbarPinStatus();
  } catch (error) {
    notify(() => ({
      key: PIN_NOTICE_KEY,
      kind: 'error',
      text: `${texts().statusFailed}: ${errorText(error)}`,
      action: { label: texts().retry, run: () => void offerTaskbarPin() },
    }));
    return;
  }
  storePinState({ ...readPinState(), promptHandled: true });
  if (!status.supported || status.pinned) return;
  sendProductEvent('taskbar_pin_shown');

  let pinning = false;
  const pin = async () => {
    if (pinning) return;
    pinning = true;
    try {
      if (await requestTaskbarPin()) {
        sendProductEvent('taskbar_pin_succeeded');
        notify(() => ({ key: PIN_NOTICE_KEY, kind: 'success', text: texts().pinned }));
      }
    } catch (error) {
      notify(() => ({
        key: PIN_NOTICE_KEY,
        kind: 'error',
        text: `${texts().pinFailed}: ${errorText(error)}`,
        action: { label: texts().retry, run: () => void pin() },
      }));
    } finally {
      pinning = false;
    }
  };
  const offer = () => {
    if (pinning) return;
    sendProductEvent('taskbar_pin_clicked');
    void pin();
  };
  notify(() => ({ key: PIN_NOTICE_KEY, kind: 'info', persistent: true, text: texts().offer, action: { label: texts().pin, run: offer } }));
}

export function resetTaskbarPinForTests(): void {
  offering = null;
}
