// What the page benchmarks of a long chat share: the stored settings and the stored chat, a
// question, the long answer, a short follow-up and its answer (the follow-up keeps the view at the
// long answer's end when the chat opens).
export const settings = {
  version: 7,
  revision: 0,
  onboardingCompleted: true,
  readyNoticeShown: true,
  providers: [{ id: 'p1', preset: 'custom', name: 'Loopback', baseUrl: 'http://127.0.0.1:9/v1', enabled: true, keyPresent: false, cachedModels: ['test-model'] }],
  modelSlots: {
    quick: { id: 'quick', provider: 'p1', model: 'test-model', reasoningEffort: 'low' },
    deep: { id: 'deep', provider: 'p1', model: '', reasoningEffort: 'low' },
  },
};

/** Stores the chat; run in the page before its scripts (openPage's `init`). */
export function seed([answer]) {
  const message = (id, role, content) => ({
    id, role, content, contextJson: '[]', errorJson: null, modelSlot: null, providerName: null, model: null, sourcesJson: '[]',
    searchNote: null, activityJson: '[]', reasoning: null, branchId: null, action: null, actionOutput: null, displayContent: null,
    createdAt: new Date().toISOString(), attachments: [],
  });
  window.__RUVA_FAKE_HISTORY__(1).sessions[0].messages = [
    message('q1', 'user', 'Write a lot.'),
    message('a1', 'assistant', answer),
    message('q2', 'user', 'And briefly?'),
    message('a2', 'assistant', 'A short follow-up answer.'),
  ];
}
