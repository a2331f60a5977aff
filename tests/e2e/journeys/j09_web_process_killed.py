"""J9: the web process behind the windows is killed while a conversation is shown: the window
comes back with its conversation and says so, and the chat goes on in the same session. Then,
with a second chat window open, it is killed twice in a row, the second time while the pages load
again: both windows come back and work, neither given up for the other's losses."""
import os
import signal
import time

from chat import ask, conversation, last_turn, new_user_with_provider

COMPOSER = "textarea.composer-input"

QUESTION = "What colour is the sky?"
ANSWER = "The sky is blue."


def journey(j):
    chat = new_user_with_provider(j)
    j.provider.then(answer=ANSWER)
    ask(j, chat, QUESTION)
    assert last_turn(j, chat, "the answer")["answer"] == ANSWER
    j.wait_stored("SELECT count(*) FROM messages", lambda r: r[0][0] >= 2, "the turn")

    victims = j.web_processes()
    assert victims, "no web process found"
    j.js(chat, "window.__beforeCrash = true; return 1;")
    for pid in victims:
        os.kill(pid, signal.SIGKILL)
    # A new page (the mark is gone) that shows the conversation again.
    j.wait_reloaded(chat, f"!window.__beforeCrash && document.querySelector('.message.assistant .answer-content')"
                          f"?.textContent.trim() === {ANSWER!r}", "the conversation after the reload")
    assert conversation(j, chat) == [("user", QUESTION), ("assistant", ANSWER)], conversation(j, chat)
    notice = j.wait(chat, "[...document.querySelectorAll('.notice')].map((n) => n.textContent).join(' ')",
                    "the restored-view notice")
    assert "restored" in notice.lower(), notice
    j.shot("restored after the crash", chat)

    j.provider.then(answer="It is blue because of scattering.")
    ask(j, chat, "Why?")
    assert last_turn(j, chat, "the answer after the reload")["answer"] == "It is blue because of scattering."
    assert QUESTION in str(j.provider.chat_requests()[-1]["body"]), "the earlier turn was not sent along"
    sessions = j.wait_stored("SELECT message_count FROM sessions", lambda r: r and r[0][0] >= 4, "the second turn")
    assert len(sessions) == 1, sessions

    before = set(j.windows())
    assert j.second_start("--new-chat") == 0
    second = j.wait_window(lambda ws: next((label for label, w in ws.items() if label.startswith("chat-")
                                            and label not in before and w["visible"] and w["mapped"]), None),
                           "a second chat window")
    j.wait(second, f"document.querySelector('{COMPOSER}')", "the second chat")
    for page in (chat, second, "main"):
        j.js(page, "window.__beforeCrash = true; return 1;")
    victims = set(j.web_processes())
    assert victims, "no web process found"
    for pid in victims:
        os.kill(pid, signal.SIGKILL)
    # The second kill comes once every window's new page runs: a web process killed while WebKit
    # still starts it takes the program down in WebKit itself, before any of ours hears of it.
    # (Ends while a page loads are the page-process test's.)
    for page in (chat, second, "main"):
        j.wait_reloaded(page, "!window.__beforeCrash", f"the new page of {page}")
        j.js(page, "window.__beforeCrash = true; return 1;")
    for pid in set(j.web_processes()) - victims:
        os.kill(pid, signal.SIGKILL)
    j.wait_reloaded(chat, f"!window.__beforeCrash && document.querySelector('.message.assistant .answer-content')"
                          f"?.textContent.trim() === {ANSWER!r}", "the first window's conversation after two kills")
    j.wait_reloaded(second, f"!window.__beforeCrash && document.querySelector('{COMPOSER}')",
                    "the second window after two kills")
    shown = j.windows()
    assert "main" in shown and shown[chat]["visible"] and shown[second]["visible"], shown
    j.shot("first window after two kills in a row", chat)
    j.provider.then(answer="A second window answers too.")
    ask(j, second, "Does the second window still work?")
    assert last_turn(j, second, "the second window's answer")["answer"] == "A second window answers too."
    j.shot("second window answering after two kills in a row", second)
