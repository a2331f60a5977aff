"""J14: a chat goes on being stored. A 2.4 MB answer, more than one stored turn may hold, is kept
shortened with a mark and one notice, and the follow-up is stored beside it. A chat opened from
History and deleted there leaves the window a new empty chat with a notice; the next question is
stored as a new chat and the deleted one stays gone."""
import json

from chat import ask, last_turn, write_provider_settings

LINE = "The quick brown fox jumps over the lazy dog, again and again. "
MARK = "[Shortened: too long to save in full.]"
PANEL = ".history-panel"


def notice(j, chat, key, what):
    """The text of the shown notice `key`, once it is there and done fading in (for the screenshot)."""
    return j.wait(chat, f"""(() => {{ const n = document.querySelector("[data-notice='{key}'][data-state=shown]");
                   return n && n.getAnimations().length === 0 ? n.querySelector('.notice-text').textContent : null; }})()""",
                  what)


def open_history(j, chat):
    j.click(chat, ".title-bar button[aria-label='History']")
    j.wait(chat, f"document.querySelector('{PANEL}') && !document.querySelector('{PANEL} [aria-busy=true]')"
                 " && document.querySelector('.history-row')", "the history with its chats")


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
    assert j.query("SELECT count(*) FROM messages WHERE session_id = ?", first_id) == [(0,)]
    assert j.query("SELECT count(*) FROM messages") == [(2,)]
    open_history(j, chat)
    titles = j.text(chat, ".history-row .history-row-title")
    assert len(titles) == 1, titles
    j.shot("history holds only the new chat", chat)
