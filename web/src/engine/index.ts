// The AI request engine: provider catalogue, network layer, response contracts and failures.
export * from './catalog';
export * from './providers';
export * from './resilientFetch';
export * from './contracts';
export * from './failures';
export * from './chatErrors';
export * from './serviceState';
