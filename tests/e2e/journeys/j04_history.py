"""J4: the history panel with one stored chat and with 200: open it, search by a word and by a
prefix, open an old chat, rename, copy and delete one, and close the panel with Back and Escape.

One chat is stored by asking a question; 199 more are written through the program's own session
command from the page, and the program is started again over them. It runs under a POSIX locale,
where one stored chat used to empty the window as the panel opened."""
import json

from chat import new_user_with_provider

ROWS = ".history-row"
PANEL = ".history-panel"
SEARCH = "input.history-search-input"
# The oldest seeded chat, alone in holding this word.
RARE_WORD = "quokka"
RARE_ID = "session-seeded-150"


def row_titles(j, chat):
    return j.text(chat, ".history-row .history-row-title")


def wait_rows(j, chat, what, count=None, searching=None, holds=None, every=None):
    """Waits until the panel has loaded and lists `count` rows (if given), flat while a search is
    applied and grouped otherwise (if `searching` is given), with a row titled `holds` and only rows
    whose titles start with `every`. Typed letters apply as the search pauses, so a slow machine
    shows the rows of the text's start first."""
    conditions = [f"document.querySelector('{PANEL}')", f"!document.querySelector('{PANEL} [aria-busy=true]')"]
    if count is not None:
        conditions.append(f"document.querySelectorAll('{ROWS}').length === {count}")
    if searching is not None:
        conditions.append(("!" if searching else "") + "document.querySelector('.history-group')")
    if holds is not None:
        conditions.append(f"[...document.querySelectorAll('.history-row-title')].some((e) => e.textContent === {json.dumps(holds)})")
    if every is not None:
        conditions.append(f"[...document.querySelectorAll('.history-row-title')].every((e) => e.textContent.startsWith({json.dumps(every)}))")
    j.wait(chat, " && ".join(conditions), what)


def search(j, chat, text):
    """Replaces the search text by typing it, as a person does."""
    j.focus(chat, SEARCH)
    j.key("ctrl+a", "BackSpace")
    j.type(text)
    j.wait(chat, f"document.querySelector('{SEARCH}').value === {json.dumps(text)}", f"the search text {text!r}")


def open_history(j, chat):
    j.click(chat, "button[aria-label='History']")
    j.wait(chat, f"document.activeElement?.matches('{SEARCH}')", "the history panel with its search focused")


def close_with_escape(j, chat, presses=1):
    j.key(*["Escape"] * presses)
    j.wait(chat, f"!document.querySelector('{PANEL}')", "the panel closed by Escape")


def close_with_back(j, chat):
    j.click(chat, f"{PANEL} button[aria-label='Back']")
    j.wait(chat, f"!document.querySelector('{PANEL}')", "the panel closed by Back")


def rename(j, chat, session_id, title):
    j.click(chat, f".history-row[data-session-id='{session_id}']", button=3)
    j.click(chat, ".history-menu [role=menuitem]", "Rename")
    j.wait(chat, "document.activeElement?.matches('.history-rename-input')", "the rename form")
    j.key("ctrl+a")
    j.type(title)
    j.key("Return")
    wait_rows(j, chat, "the renamed row", holds=title)
    j.wait_stored(f"SELECT title FROM sessions WHERE id = '{session_id}'", lambda rows: rows == [(title,)], "the new title")


def delete(j, chat, session_id):
    j.click(chat, f".history-row[data-session-id='{session_id}']", button=3)
    j.click(chat, ".history-menu [role=menuitem]", "Delete")
    j.click(chat, ".history-menu [role=menuitem]", "Really delete?")
    j.wait(chat, f"!document.querySelector(\".history-row[data-session-id='{session_id}']\")", "the deleted row gone")
    j.wait_stored(f"SELECT count(*) FROM sessions WHERE id = '{session_id}'", lambda rows: rows == [(0,)], "the deletion")


# 199 chats through the session command the chat window stores its turns with, spread from
# minutes to about six weeks back so every age group has some.
SEED = """
const fw = window.__RUVA_FW__;
const topics = ['Trip plan', 'Release plan', 'Recipe ideas', 'Bug hunt', 'Poem draft'];
const now = Date.now();
for (let k = 1; k <= 199; k += 1) {
  const id = `session-seeded-${k}`;
  const at = new Date(now - (5 + k * k * 1.5) * 60_000).toISOString();
  const words = k === 150 ? 'The quokka lives on Rottnest Island.' : `Notes on ${topics[k % 5].toLowerCase()} number ${k}.`;
  const message = (n, role, content) => ({
    id: `${id}-m${n}`, role, content, contextJson: '[]', sourcesJson: '[]', activityJson: '[]', createdAt: at,
    attachments: [],
  });
  const request = {
    sessionId: id, title: `${topics[k % 5]} ${k}`, titleKind: 'model', startedAt: at, updatedAt: at,
    slot: k % 7 === 0 ? 'deep' : 'quick', model: 'journey-model',
    newMessages: [message(1, 'user', words), message(2, 'assistant', `About that: ${words}`)],
    visiblePath: [`${id}-m1`, `${id}-m2`], branches: [],
  };
  const reply = JSON.parse(await fw.post(JSON.stringify({ id: 900000 + k, cmd: 'persist_session_turn', args: { request, order: null } })));
  if (!reply.ok) return `chat ${k}: ${reply.error}`;
}
return 'stored';
"""


def journey(j):
    # A POSIX locale, as on a minimal system: WebKitGTK then reports the browser language "C".
    j.env["LC_ALL"] = "C.UTF-8"
    # The answer, then whatever else is asked (the chat's title).
    j.provider.then(answer="Lisbon sits on seven hills above the Tagus.")
    j.provider.title = "Lisbon trip"

    # ---- one stored chat -------------------------------------------------------------------
    chat = new_user_with_provider(j)
    j.type_into(chat, "textarea.composer-input", "How do I plan a trip to Lisbon?")
    j.key("Return")
    j.wait(chat, "document.querySelector('.message.assistant:not([data-live])')?.textContent.includes('seven hills')",
           "the answer")
    j.wait_stored("SELECT count(*) FROM messages", lambda rows: rows == [(2,)], "the asked question")
    (first_id,), = j.query("SELECT id FROM sessions")

    open_history(j, chat)
    wait_rows(j, chat, "the one stored chat", count=1, searching=False)
    j.shot("history with one chat", chat)

    search(j, chat, "Lisbon")
    wait_rows(j, chat, "the chat found by a word", count=1, searching=True)
    search(j, chat, "Lisb")
    wait_rows(j, chat, "the chat found by a prefix", count=1, searching=True)
    j.shot("one chat found by a prefix", chat)
    search(j, chat, "zebra")
    j.wait(chat, "document.querySelector('.history-empty')?.textContent === 'No matching chats'", "no matches")
    # Escape clears the search first, then closes the panel.
    j.key("Escape")
    wait_rows(j, chat, "the list again after Escape", count=1, searching=False)
    close_with_escape(j, chat)

    # A new chat, then the stored one opened from the history.
    j.click(chat, "button[aria-label='New chat']")
    j.wait(chat, "!document.querySelector('.message')", "the new chat")
    open_history(j, chat)
    wait_rows(j, chat, "the stored chat", count=1)
    rename(j, chat, first_id, "Lisbon in spring")
    j.click(chat, f".history-row[data-session-id='{first_id}']")
    j.wait(chat, f"!document.querySelector('{PANEL}') && document.querySelector('.message.user')?.textContent"
                 ".includes('trip to Lisbon')", "the stored chat opened")
    j.shot("the stored chat opened", chat)

    open_history(j, chat)
    wait_rows(j, chat, "the stored chat", count=1, holds="Lisbon in spring")
    close_with_back(j, chat)

    assert j.js(chat, SEED, timeout=120) == "stored"
    j.wait_stored("SELECT count(*) FROM sessions", lambda rows: rows == [(200,)], "the seeded chats")
    assert j.quit() == 0

    # ---- 200 stored chats ----------------------------------------------------------------------
    j.start()
    chat = j.visible_chat()
    j.wait(chat, "document.querySelector('[data-view=chat] h1')", "the empty chat")
    open_history(j, chat)
    wait_rows(j, chat, "the first page of 200 chats", searching=False, holds="Lisbon in spring")
    j.shot("history with 200 chats", chat)

    # Scrolling loads the later pages down to the oldest chat.
    x, y = j.point(chat, ".history-list")
    j.xdotool("mousemove", "--sync", x, y)
    oldest = "document.querySelector(\".history-row[data-session-id='session-seeded-199']\")"
    seen_groups = []
    # Small steps: the list keeps only the rows near the view, so a long jump can pass a group's
    # heading between two looks.
    for _ in range(200):
        seen_groups += [g for g in j.text(chat, ".history-group") if g not in seen_groups]
        if j.js(chat, f"return Boolean({oldest});"):
            break
        j.xdotool("click", "--repeat", 3, "--delay", 15, 5)
    j.wait(chat, oldest, "the oldest chat at the end of the list")
    assert seen_groups == ["Today", "Yesterday", "This week", "This month", "Older"], seen_groups
    j.shot("the end of 200 chats", chat)

    # A word of one old chat's messages, then a prefix of it.
    search(j, chat, RARE_WORD)
    wait_rows(j, chat, "the old chat found by a word", count=1, searching=True, holds="Trip plan 150")
    search(j, chat, RARE_WORD[:4])
    wait_rows(j, chat, "the old chat found by a prefix", count=1, searching=True, holds="Trip plan 150")
    # A title word: many chats, ranked.
    search(j, chat, "recipe")
    wait_rows(j, chat, "chats found by a title word", searching=True, holds="Recipe ideas 2", every="Recipe ideas")
    search(j, chat, RARE_WORD)
    wait_rows(j, chat, "the old chat found again", count=1, searching=True, holds="Trip plan 150")
    j.click(chat, f".history-row[data-session-id='{RARE_ID}']")
    j.wait(chat, f"!document.querySelector('{PANEL}') && document.querySelector('.message.user')?.textContent"
                 f".includes('{RARE_WORD}')", "the old chat opened")
    j.shot("an old chat opened", chat)

    open_history(j, chat)
    wait_rows(j, chat, "the list", searching=False, holds="Lisbon in spring")
    rename(j, chat, "session-seeded-2", "Release notes, final")
    delete(j, chat, "session-seeded-3")
    # Copy loads the chat before it writes the clipboard, outside the click's user activation.
    j.click(chat, ".history-row[data-session-id='session-seeded-1']", button=3)
    j.click(chat, ".history-menu [role=menuitem]", "Copy")
    j.wait(chat, "!document.querySelector('.history-menu')", "the menu closed after the copy")
    copied = j.js(chat, "return await navigator.clipboard.readText();")
    assert "Release plan 1" in copied and "Notes on release plan number 1." in copied, copied
    assert not j.text(chat, "[role=alert]"), j.text(chat, "[role=alert]")
    j.shot("after rename and delete", chat)
    close_with_escape(j, chat)
    open_history(j, chat)
    wait_rows(j, chat, "the list after the deletion", searching=False, holds="Release notes, final")
    assert "Bug hunt 3" not in row_titles(j, chat)
    close_with_back(j, chat)
    # The window still takes keys once the panel is gone.
    j.type_into(chat, "textarea.composer-input", "Still here")
    j.shot("the chat after the history", chat)
    assert j.query("SELECT count(*) FROM sessions") == [(199,)]
