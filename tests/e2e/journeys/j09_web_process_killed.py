"""J9: the web process behind the windows is killed while a conversation is shown: the window
comes back with its conversation and says so, and the chat goes on in the same session."""
import os
import signal
import time

from chat import ask, conversation, last_turn, set_up_provider

QUESTION = "What colour is the sky?"
ANSWER = "The sky is blue."


def journey(j):
    j.start()
    chat = j.visible_chat()
    j.onboard(chat)
    set_up_provider(j, chat)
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
