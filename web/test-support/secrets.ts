// The keys and tokens the engine's tests send. None of them may ever reach the diagnostics log.
export const TEST_SECRETS = {
  providerKey: 'sk-test-provider-7f3a9c2e51',
  searchKey: 'srch-test-41d2b8e0',
  accessToken: 'at-test-9b8e77d1c4',
  rejectedToken: 'at-rejected-55c1f0a3',
} as const;

export const ALL_TEST_SECRETS: readonly string[] = Object.values(TEST_SECRETS);
