// The chat controller for a React view: one controller per component, its state as a snapshot.
import { useEffect, useRef, useSyncExternalStore } from 'react';
import type { AppSettings } from '../settings/defaults';
import { createChatController, type ChatController, type ChatControllerOptions, type ChatState } from './chatController';

export type UseChat = ChatState & Omit<ChatController, 'getState' | 'subscribe' | 'dispose'>;

export function useChat(settings: AppSettings, options: Omit<ChatControllerOptions, 'settings'> = {}): UseChat {
  const ref = useRef<ChatController | null>(null);
  ref.current ??= createChatController({ ...options, settings });
  const controller = ref.current;
  useEffect(() => controller.updateSettings(settings), [controller, settings]);
  useEffect(() => () => controller.dispose(), [controller]);
  const state = useSyncExternalStore(controller.subscribe, controller.getState);
  return {
    ...state,
    setContext: controller.setContext,
    setTitle: controller.setTitle,
    setActiveSlot: controller.setActiveSlot,
    updateSettings: controller.updateSettings,
    send: controller.send,
    editUserMessage: controller.editUserMessage,
    regenerateAnswer: controller.regenerateAnswer,
    selectVariant: controller.selectVariant,
    retry: controller.retry,
    stop: controller.stop,
    openSession: controller.openSession,
    reset: controller.reset,
    sessionDeleted: controller.sessionDeleted,
    get whenPersisted() {
      return controller.whenPersisted;
    },
    get whenArchived() {
      return controller.whenArchived;
    },
    get whenAnswer() {
      return controller.whenAnswer;
    },
    get saveFailed() {
      return controller.saveFailed;
    },
  };
}
