// The chat controller and what it keeps of a conversation.
export * from './chatMessage';
export * from './branches';
export * from './storedMessages';
export * from './titles';
export * from './chatController';
export * from './chatExport';
export { useChat, type UseChat } from './useChat';
