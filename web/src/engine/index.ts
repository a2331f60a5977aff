// The AI request engine: provider catalogue, network layer, response contracts, failures, streaming,
// prompt and message assembly, and titles.
export * from './catalog';
export * from './providers';
export * from './resilientFetch';
export * from './contracts';
export * from './failures';
export * from './chatErrors';
export * from './serviceState';
export * from './serviceBase';
export * from './managedCatalog';
export * from './serviceLimits';
export * from './streamTypes';
export * from './sseReader';
export * from './serviceEvents';
export * from './answerStream';
export * from './chatRequest';
export * from './managedRequest';
export * from './webSearch';
export * from './searchLoop';
export * from './chatStream';
export * from './prompts';
export * from './messages';
export * from './textCompletion';
export * from './titles';
