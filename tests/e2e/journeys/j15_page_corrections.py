"""J15: corrections in the pages as a person meets them. A short answer that fits the window comes
without the scroll-to-end button, a long one still brings it. A custom provider just added shows no
error before its Base URL is typed. History counts one message as "1 message"; after a delete the
focus stands on the next row, so Escape closes the panel and not the window, and typed keys reach the
composer again. A stored chat whose question the renderer cannot show opens with a notice in that
question's place, while the title bar and the composer (with its typed text) stay usable, and the
failure is in the diagnostics log (diagnostics are on in this profile)."""
import json
import time

from chat import ask, diagnostics_records, last_turn, replace_text, settled, write_provider_settings

PARAGRAPH = "lorem ipsum dolor sit amet " * 12
COMPOSER = "textarea.composer-input"
PANEL = ".history-panel"
BROKEN = "session-quoted"
DOOMED = "session-doomed"


# Records, from now on, whether the page ever showed a scroll-to-end button or an error notice of
# the providers' model lists.
WATCH = """
  window.__journeySeen = {arrow: false, providerError: null};
  const look = () => {
    if (document.querySelector('.scroll-to-end')) window.__journeySeen.arrow = true;
    const error = document.querySelector('[data-notice^="provider-models-"]');
    if (error) window.__journeySeen.providerError ??= error.textContent.trim();
  };
  new MutationObserver(look).observe(document.body, {subtree: true, childList: true, attributes: true});
  return true;"""

# Two stored chats, through the session command the chat window stores its turns with: one whose
# question quotes a selection under the field name of an older form (`content`, not `text`), which
# the question's renderer cannot read; and one to delete.
SEED = """
const fw = window.__RUVA_FW__;
const now = Date.now();
const turn = (n, id, title, secondsAgo, messages) => {
  const at = new Date(now - secondsAgo * 1000).toISOString();
  const request = {
    sessionId: id, title, titleKind: 'manual', startedAt: at, updatedAt: at, slot: 'quick', model: 'journey-model',
    newMessages: messages.map(([n, role, content, contextJson]) => ({
      id: `${id}-m${n}`, role, content, contextJson, sourcesJson: '[]', activityJson: '[]', createdAt: at, attachments: [],
    })),
    visiblePath: messages.map(([n]) => `${id}-m${n}`), branches: [],
  };
  return fw.post(JSON.stringify({ id: 900000 + n, cmd: 'persist_session_turn', args: { request, order: null } }));
};
const quote = JSON.stringify([{ id: 'ctx-1', kind: 'text', source: 'Selection', content: 'Quoted from an older version' }]);
for (const reply of [
  await turn(1, '%(broken)s', 'Quoted question', 1, [[1, 'user', 'What does this quote mean?', quote]]),
  await turn(2, '%(doomed)s', 'Chat to delete', 0, [[1, 'user', 'Delete me', '[]'], [2, 'assistant', 'Gone soon.', '[]']]),
]) {
  const answer = JSON.parse(reply);
  if (!answer.ok) return answer.error;
}
return 'stored';
""" % {"broken": BROKEN, "doomed": DOOMED}


def away(j):
    """The pointer leaves the spot of the last click: the next click may be at the same place, and
    a move to where the pointer already is waits long for a motion that never comes."""
    j.xdotool("mousemove", 0, 0)


def journey(j):
    write_provider_settings(j, diagnostics=True, language="en")
    j.start()
    chat = j.visible_chat()
    j.wait(chat, f"document.querySelector('{COMPOSER}')", "the chat")

    # ---- the scroll-to-end button: not over a short answer, still over a long one ----------------
    j.js(chat, WATCH)
    j.provider.then(answer="A short answer that fits.")
    ask(j, chat, "A short one?")
    assert last_turn(j, chat, "the short answer")["answer"] == "A short answer that fits."
    state = settled(j, chat)
    j.shot("short answer without the scroll-to-end button", chat)
    seen = j.js(chat, "return window.__journeySeen;")
    assert not state["below"] and not state["button"] and not seen["arrow"], (state, seen)

    j.provider.then(answer="\n\n".join(f"Paragraph {i}: {PARAGRAPH}" for i in range(30)))
    away(j)
    ask(j, chat, "A long one?")
    last_turn(j, chat, "the long answer")
    state = settled(j, chat)
    j.shot("long answer with the scroll-to-end button", chat)
    assert state["below"] and state["button"], state

    # ---- a custom provider added: no error before it has an address -------------------------------
    j.click(chat, ".title-bar button[aria-label='Settings']")
    j.click(chat, ".settings-sidebar [data-section='Models']")
    j.wait(chat, "document.querySelector('[data-section-content=Models]:not([hidden])')", "the Models section")
    models = lambda: sum(r["path"].rstrip("/").endswith("/models") for r in j.provider.requests)  # noqa: E731
    deadline = time.monotonic() + 20
    while models() == 0:  # the section looks up the configured provider's models first
        assert time.monotonic() < deadline, "the Models section looked up no model list"
        time.sleep(0.05)
    looked_up = models()
    j.choose(chat, "select[data-select=add-provider]", "Custom")
    j.click(chat, "button[data-action=add-provider]")
    j.wait(chat, "document.querySelectorAll('[data-provider] input[data-input=provider-base-url]').length === 2",
           "the added custom provider")
    new_id = j.js(chat, "return [...document.querySelectorAll('[data-provider]')].at(-1).dataset.provider;")
    added = f"[data-provider='{new_id}'] input[data-input=provider-base-url]"
    assert j.js(chat, f"return document.querySelector({json.dumps(added)}).value;") == ""
    # A look-up of no address fails at once: a few frames are time enough for its notice.
    j.js(chat, "for (let i = 0; i < 10; i += 1) await new Promise((r) => requestAnimationFrame(r)); return true;")
    # Down to the added provider, for the photograph.
    x, y = j.point(chat, ".settings-heading")
    j.xdotool("mousemove", x, y + 200)
    j.xdotool("click", "--repeat", 12, "--delay", 15, 5)
    j.point(chat, added)
    j.shot("custom provider added, no error", chat)
    assert j.js(chat, "return window.__journeySeen.providerError;") is None, j.js(chat, "return window.__journeySeen;")
    # Typed, the address is looked up, and no error stands once its model list has come.
    replace_text(j, chat, added, j.provider.base_url)
    deadline = time.monotonic() + 20
    while models() == looked_up:
        assert time.monotonic() < deadline, "the typed Base URL was not looked up"
        time.sleep(0.05)
    j.wait(chat, "!document.querySelector('[data-notice^=\"provider-models-\"]:not([data-state=leaving])')",
           "no model list error once the address is typed")
    j.click(chat, "button.settings-back")
    j.wait(chat, "!document.querySelector('[data-panel=settings]')", "the settings closed")

    # ---- History: "1 message", and the focus after a delete ---------------------------------------
    assert j.js(chat, SEED, timeout=60) == "stored"
    j.click(chat, ".title-bar button[aria-label='History']")
    j.wait(chat, f"document.querySelectorAll('{PANEL} .history-row').length === 3 && "
                 f"document.activeElement?.matches('input.history-search-input')", "the three chats")
    counts = j.js(chat, """return Object.fromEntries([...document.querySelectorAll('.history-row')].map((r) =>
        [r.dataset.sessionId, r.querySelector('.history-row-meta > span').textContent]));""")
    assert counts[BROKEN] == "1 message" and counts[DOOMED] == "2 messages", counts
    j.shot("history counts its messages", chat)

    order = j.js(chat, "return [...document.querySelectorAll('.history-row')].map((r) => r.dataset.sessionId);")
    following = order[order.index(DOOMED) + 1]
    j.click(chat, f".history-row[data-session-id='{DOOMED}']", button=3)
    j.click(chat, ".history-menu [role=menuitem]", "Delete")
    away(j)
    j.click(chat, ".history-menu [role=menuitem]", "Really delete?")
    j.wait(chat, f"!document.querySelector(\".history-row[data-session-id='{DOOMED}']\") && "
                 f"document.activeElement?.matches(\".history-row[data-session-id='{following}']\")",
           "the deleted row gone, the focus on the next row")
    j.shot("after the delete the focus is on the next row", chat)
    j.key("Escape")
    j.wait(chat, f"!document.querySelector('{PANEL}')", "the panel closed by Escape")
    assert j.windows()[chat]["visible"], "Escape hid the window instead of closing the panel"
    j.type("still typing")
    j.wait(chat, f"document.querySelector('{COMPOSER}').value === 'still typing'", "the typed keys in the composer")
    j.shot("escape closed the panel, typed keys reach the composer", chat)

    # ---- a stored question the renderer cannot show ----------------------------------------------
    j.click(chat, ".title-bar button[aria-label='History']")
    j.click(chat, f".history-row[data-session-id='{BROKEN}']")
    j.wait(chat, f"!document.querySelector('{PANEL}') && document.querySelector('[data-view-failed=message]')",
           "the notice in the question's place")
    j.type_into(chat, COMPOSER, " and more")
    assert j.js(chat, f"return document.querySelector('{COMPOSER}').value;") == "still typing and more"
    assert j.text(chat, "[data-view-failed]") == ["This part of the window could not be shown."]
    assert j.js(chat, "return Boolean(document.querySelector('.title-bar button[aria-label=\"New chat\"]'));")
    j.shot("a question that cannot be shown gives way to a notice", chat)
    deadline = time.monotonic() + 20
    while not any(r.get("message", "").startswith("message could not be shown: TypeError")
                  for r in diagnostics_records(j)):
        assert time.monotonic() < deadline, f"no record of the failure in the diagnostics log: {diagnostics_records(j)[-5:]}"
        time.sleep(0.1)
