"""J24: a switch between an answer's variants while another program holds the chat store. The
window tells the refused write once and nothing more is done; once the lock goes, the switch is
stored by itself, and after a restart the chat opens from History with the variant chosen."""
import json

from chat import ask_and_regenerate, conversation, new_user_with_provider, notice
from j14_chat_store import lock_database, open_history, unlock


def stored_path(j):
    """The contents of the stored chat's visible path, in order."""
    rows = j.query("SELECT current_path_json FROM sessions")
    if len(rows) != 1:
        return None
    contents = dict(j.query("SELECT id, content FROM messages"))
    return [contents.get(i) for i in json.loads(rows[0][0])]


def wait_stored_path(j, path, what, timeout=40):
    return j.wait_stored("SELECT current_path_json FROM sessions", lambda _: stored_path(j) == path, what,
                         timeout=timeout)


def journey(j):
    chat = new_user_with_provider(j)
    ask_and_regenerate(j, chat, "Name a colour.", "Blue.", "Green.")
    j.wait(chat, "document.querySelector('.variant-arrows')?.getAttribute('data-variants') === '2/2'",
           "the second variant")
    wait_stored_path(j, ["Name a colour.", "Green."], "the regenerated answer")
    j.wait_stored("SELECT title_kind FROM sessions", lambda r: r and r[0][0] == "model", "the chat's title")

    # ---- another program holds the store while the user goes back to the first variant ----------
    lock = lock_database(j)
    j.click(chat, ".variant-arrows button[aria-label='Previous variant']")
    j.wait(chat, "document.querySelector('.variant-arrows')?.getAttribute('data-variants') === '1/2'",
           "the first variant shown")
    assert notice(j, chat, "history-save", "the notice of the refused write") == "The chat could not be saved."
    j.shot("first variant shown, its switch not saved while the store is locked", chat)
    assert stored_path(j) == ["Name a colour.", "Green."], stored_path(j)
    # Nothing more is done: the switch goes again by itself once the lock is gone.
    unlock(lock)
    wait_stored_path(j, ["Name a colour.", "Blue."], "the switch stored once the lock went")

    # ---- the next start opens the chat with the variant chosen ------------------------------------
    assert j.quit() == 0
    j.start()
    chat = j.visible_chat()
    open_history(j, chat)
    j.click(chat, ".history-row .history-row-title", j.provider.title)
    j.wait(chat, "document.querySelector('.message.assistant .answer-content')?.textContent.trim() === 'Blue.'",
           "the chat opened with the first variant")
    assert conversation(j, chat) == [("user", "Name a colour."), ("assistant", "Blue.")], conversation(j, chat)
    j.shot("after the restart: the chat with the variant chosen", chat)
