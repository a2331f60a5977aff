// Signing in to the service and the account: the page's account controller and its records.
export * from './records';
export * from './accountController';
