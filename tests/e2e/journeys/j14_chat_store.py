"""J14: a chat goes on being stored. A 2.4 MB answer, more than one stored turn may hold, is kept
shortened with a mark and one notice, and the follow-up is stored beside it. A chat opened from
History and deleted there leaves the window a new empty chat with a notice; the next question is
stored as a new chat and the deleted one stays gone. A question with five pasted JSON logs, whose
quotes take four bytes each once stored, is kept with its pastes shortened and marked, and so are
its two follow-ups. That chat deleted in History while shown leaves the window with the deletion
notice, and a turn of it that reaches the store after the deletion (as one on its way when the
deletion committed does) is refused: the chat does not come back. With the database locked by
another program, a question's answer is refused for now and shown as not saved; nothing more is
sent, and once the lock goes the chat is stored. Locked again, the program asked to quit waits out
of sight for the chat's write until the lock goes, and the chat is there after the next start; so
does the program sent SIGTERM."""
import json
import os
import signal
import sqlite3

from chat import ask, last_turn, notice, write_provider_settings

LINE = "The quick brown fox jumps over the lazy dog, again and again. "
MARK = "[Shortened: too long to save in full.]"
PANEL = ".history-panel"


# The turn a window sends after an answer, through the program's own command.
LATE_TURN = """
const request = {
  sessionId: %s, title: 'Late', titleKind: 'provisional', startedAt: 's', updatedAt: 'u', slot: 'quick',
  model: 'journey-model', visiblePath: ['late-1'], branches: [],
  newMessages: [{id: 'late-1', role: 'assistant', content: 'A late answer.', contextJson: '[]', sourcesJson: '[]',
                 activityJson: '[]', createdAt: 'c', attachments: []}],
};
const reply = JSON.parse(await window.__RUVA_FW__.post(JSON.stringify({id: 910001, cmd: 'persist_session_turn',
                                                                      args: {request, order: null}})));
return reply.ok ? {ok: true} : {ok: false, error: reply.error, code: reply.code};
"""

# A log of empty values and escaped quotes.
LOG_LINE = r'{"k":"","v":"\"\"","w":["","",""]}' + "\n"


def pasted_log(n):
    return (f"log {n}\n" + LOG_LINE * (161_000 // len(LOG_LINE) + 1))[:161_000]


def paste(j, chat, text, cards):
    """The text copied (as another program would), then Ctrl+V in the composer: one more card."""
    assert j.js(chat, f"await navigator.clipboard.writeText({json.dumps(text)}); return true;")
    j.focus(chat, "textarea.composer-input")
    j.key("ctrl+v")
    j.wait(chat, f"document.querySelectorAll('.composer .context-card[data-kind=text]').length === {cards}",
           f"the pasted text {cards}")


def close_history(j, chat):
    """Escape, as a notice may lie over the panel's Back button: once to leave the search text,
    once more where the first only closed a menu."""
    for _ in range(3):
        j.key("Escape")
        try:
            j.wait(chat, f"!document.querySelector('{PANEL}')", "the panel closed", timeout=3)
            return
        except AssertionError:
            continue
    j.wait(chat, f"!document.querySelector('{PANEL}')", "the panel closed")


def open_history(j, chat):
    j.click(chat, ".title-bar button[aria-label='History']")
    j.wait(chat, f"document.querySelector('{PANEL}') && !document.querySelector('{PANEL} [aria-busy=true]')"
                 " && document.querySelector('.history-row')", "the history with its chats")


def lock_database(j):
    """Another program's write transaction on the chat store: the program's writes wait out their
    busy time and are refused for now."""
    connection = sqlite3.connect(j.database, isolation_level=None, timeout=30)
    connection.execute("BEGIN EXCLUSIVE")
    return connection


def unlock(connection):
    connection.execute("ROLLBACK")
    connection.close()


def ask_while_locked(j, chat, question, answer):
    """A new chat's question answered while the store is locked: its writes are refused for now."""
    j.click(chat, ".title-bar button[aria-label='New chat']")
    j.wait(chat, "!document.querySelector('.message')", "a new chat")
    j.provider.then(answer=answer)
    ask(j, chat, question)
    assert last_turn(j, chat, f"the answer to {question}")["answer"] == answer
    assert notice(j, chat, "history-save", "the notice of the refused write") == "The chat could not be saved."


def end_waits_for_the_write(j, chat, question, answer, end):
    """With the database locked, a question's answer is refused for now and `end` asks the program to
    end: it waits out of sight for the chat's write until the lock goes, and the next start has it."""
    lock = lock_database(j)
    ask_while_locked(j, chat, question, answer)
    end()
    # Out of sight, and still running for the write.
    j.wait_window(lambda ws: not any(w["visible"] for label, w in ws.items() if label.startswith("chat-")),
                  "the windows hidden for the end")
    assert j.program.poll() is None, "the program ended with a write still refused for now"
    unlock(lock)
    assert j.wait_exit(40) == 0
    j.start()
    stored_chat(j, question, answer)


def stored_chat(j, question, answer, timeout=40):
    sql = ("SELECT m.content FROM messages m JOIN sessions s ON s.id = m.session_id WHERE s.id IN "
           f"(SELECT session_id FROM messages WHERE content = '{question}') ORDER BY m.sequence")
    return j.wait_stored(sql, lambda r: [c for c, in r] == [question, answer], f"the chat of {question!r}",
                         timeout=timeout)


def journey(j):
    write_provider_settings(j)
    j.start()
    chat = j.visible_chat()

    # ---- an answer too large for one stored turn, then a follow-up --------------------------------
    answer = (LINE * (2_400_000 // len(LINE) + 1))[:2_400_000]
    j.provider.then(answer=answer, delta=65536)
    ask(j, chat, "Write a lot.")
    assert not last_turn(j, chat, "the 2.4 MB answer", timeout=40)["error"]
    text = notice(j, chat, "history-save-shortened", "the notice of the shortened answer")
    assert text.startswith("A message was too long for the chat history"), text
    j.shot("2-4 MB answer saved shortened", chat)
    j.provider.then(answer="A short follow-up answer.")
    ask(j, chat, "And briefly?")
    # Until the follow-up's answer has begun, the last finished answer is the long one.
    j.wait(chat, "document.querySelectorAll('.message.assistant').length === 2", "the follow-up's answer begun")
    assert last_turn(j, chat, "the follow-up")["answer"] == "A short follow-up answer."
    rows = j.wait_stored("SELECT role, length(content), substr(content, -40) FROM messages ORDER BY sequence",
                         lambda r: len(r) == 4, "both turns")
    assert rows[1][0] == "assistant" and 1_900_000 < rows[1][1] < len(answer) and rows[1][2].endswith(MARK), rows[1]
    assert rows[3][1:] == (len("A short follow-up answer."), "A short follow-up answer."), rows[3]
    (first_id,), = j.query("SELECT id FROM sessions")
    # No failed write among them.
    assert not j.js(chat, "return Boolean(document.querySelector(\"[data-notice='history-save']\"))")

    open_history(j, chat)
    row = f".history-row[data-session-id='{first_id}']"
    meta = j.wait(chat, f"document.querySelector(\"{row} .history-row-meta\")?.textContent", "the chat's row")
    assert "4 messages" in meta, meta
    j.shot("history counts four messages", chat)

    # ---- the open chat deleted in History ----------------------------------------------------------
    j.click(chat, f"{PANEL} button[aria-label='Back']")
    j.click(chat, ".title-bar button[aria-label='New chat']")
    j.wait(chat, "!document.querySelector('.message')", "the new chat")
    open_history(j, chat)
    j.click(chat, row)
    j.wait(chat, f"!document.querySelector('{PANEL}') && document.querySelectorAll('.message').length === 4",
           "the stored chat opened")
    open_history(j, chat)
    j.click(chat, row, button=3)
    j.click(chat, ".history-menu [role=menuitem]", "Delete")
    j.click(chat, ".history-menu [role=menuitem]", "Really delete?")
    j.wait(chat, f"!document.querySelector(\"{row}\")", "the deleted row gone")
    j.click(chat, f"{PANEL} button[aria-label='Back']")
    j.wait(chat, f"!document.querySelector('{PANEL}') && !document.querySelector('.message')", "the window emptied")
    assert notice(j, chat, "chat-session-deleted", "the deletion notice") == "This chat was deleted. A new chat has started."
    j.shot("deleted chat left for a new one", chat)

    j.provider.then(answer="A fresh answer.")
    ask(j, chat, "A fresh question?")
    assert last_turn(j, chat, "the fresh answer")["answer"] == "A fresh answer."
    rows = j.wait_stored("SELECT id, message_count FROM sessions", lambda r: len(r) == 1 and r[0][1] == 2,
                         "the new chat")
    assert rows[0][0] != first_id, rows
    fresh_id = rows[0][0]
    assert j.query("SELECT count(*) FROM messages WHERE session_id = ?", first_id) == [(0,)]
    assert j.query("SELECT count(*) FROM messages") == [(2,)]
    open_history(j, chat)
    titles = j.text(chat, ".history-row .history-row-title")
    assert len(titles) == 1, titles
    j.shot("history holds only the new chat", chat)

    # ---- a question with five pasted JSON logs, then two follow-ups -------------------------------
    close_history(j, chat)
    j.click(chat, ".title-bar button[aria-label='New chat']")
    j.wait(chat, "!document.querySelector('.message')", "a new chat")
    for n in range(1, 6):
        paste(j, chat, pasted_log(n), n)
    j.shot("five pasted logs", chat)
    j.provider.then(answer="Five logs read.")
    ask(j, chat, "What do the logs say?")
    assert last_turn(j, chat, "the answer on the logs")["answer"] == "Five logs read."
    text = notice(j, chat, "history-save-shortened", "the notice of the shortened pastes")
    assert text.startswith("A message was too long for the chat history"), text
    j.shot("pasted logs saved shortened", chat)
    for question, answer in (("And the first?", "Empty values."), ("And the last?", "Quotes.")):
        j.provider.then(answer=answer)
        ask(j, chat, question)
        assert last_turn(j, chat, f"the answer to {question}")["answer"] == answer
    rows = j.wait_stored(f"SELECT session_id, role, context_json FROM messages WHERE session_id != '{fresh_id}' "
                         "ORDER BY sequence", lambda r: len(r) == 6, "the six messages of the chat with the logs")
    logs_id = rows[0][0]
    texts = [item["text"] for item in json.loads(rows[0][2])]
    assert len(texts) == 5 and any(t.endswith(MARK) for t in texts), [t[-60:] for t in texts]
    for n, t in enumerate(texts, 1):
        kept = t[:-len(MARK) - 2] if t.endswith(MARK) else t
        assert pasted_log(n).startswith(kept), n
    assert not j.js(chat, "return Boolean(document.querySelector(\"[data-notice='history-save']\"))"), \
        "a write of the chat failed"
    j.shot("the chat with the logs and two follow-ups", chat)

    # ---- the chat deleted in History while its window shows it, then a turn of it arriving late -----
    open_history(j, chat)
    row = f".history-row[data-session-id='{logs_id}']"
    j.click(chat, row, button=3)
    j.click(chat, ".history-menu [role=menuitem]", "Delete")
    j.click(chat, ".history-menu [role=menuitem]", "Really delete?")
    j.wait(chat, f"!document.querySelector(\"{row}\")", "the deleted row gone")
    close_history(j, chat)
    j.wait(chat, "!document.querySelector('.message')", "the window leaving the deleted chat")
    assert notice(j, chat, "chat-session-deleted", "the deletion notice") == \
        "This chat was deleted. A new chat has started."
    assert not j.js(chat, "return Boolean(document.querySelector(\"[data-notice='history-save']\"))")
    j.shot("the window left the deleted chat", chat)
    j.wait_stored(f"SELECT count(*) FROM sessions WHERE id = '{logs_id}'", lambda r: r == [(0,)], "the deletion")
    # A turn of the chat that was on its way as the deletion committed reaches the store only now,
    # through the command the window writes its turns with: the store refuses it.
    late = j.js(chat, LATE_TURN % json.dumps(logs_id))
    assert late == {"ok": False, "error": "Session was deleted.", "code": "session-deleted"}, late
    # The next question starts a new chat; the deleted one stays gone.
    j.provider.then(answer="A new chat.")
    ask(j, chat, "A new chat?")
    assert last_turn(j, chat, "the new chat's answer")["answer"] == "A new chat."
    j.wait_stored("SELECT count(*) FROM sessions", lambda r: r == [(2,)], "the new chat beside the earlier one")
    assert j.query("SELECT count(*) FROM messages WHERE session_id = ?", logs_id) == [(0,)]
    assert j.query("SELECT count(*) FROM sessions WHERE id = ?", logs_id) == [(0,)]
    open_history(j, chat)
    j.shot("history without the deleted chat", chat)

    # ---- the database locked by another program while the last answer comes --------------------------
    close_history(j, chat)
    lock = lock_database(j)
    ask_while_locked(j, chat, "Stored later?", "Once the lock is gone.")
    j.shot("answer not saved while the database is locked", chat)
    # Nothing more is sent: the write goes again by itself once the lock is gone.
    assert j.query("SELECT count(*) FROM messages WHERE content = 'Stored later?'") == [(0,)]
    unlock(lock)
    stored_chat(j, "Stored later?", "Once the lock is gone.")

    # ---- locked again, the program asked to quit waits for the chat's write ----------------------------
    end_waits_for_the_write(j, chat, "Kept at the end?", "Stored before the program ends.",
                            lambda: j.second_start("--quit"))
    stored_chat(j, "Stored later?", "Once the lock is gone.")
    chat = j.visible_chat()
    open_history(j, chat)
    j.shot("both chats stored after the restart", chat)

    # ---- and so does the system's request to end (SIGTERM to the program) ------------------------------
    close_history(j, chat)
    end_waits_for_the_write(j, chat, "Kept at SIGTERM?", "Stored before the signal's end.",
                            lambda: os.kill(j.program.pid, signal.SIGTERM))
    chat = j.visible_chat()
    open_history(j, chat)
    (chats,), = j.query("SELECT count(*) FROM sessions")
    j.wait(chat, f"document.querySelectorAll('.history-row').length === {chats}", "every stored chat in History")
    j.shot("the chat answered before SIGTERM in History after the next start", chat)
