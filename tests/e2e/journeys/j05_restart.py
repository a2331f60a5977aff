"""J5: a chat, then the program quits (from a second start with --quit) and starts again: the
stored chat is reachable through History; --resume after a restart has no chat window of the run
to go back to and opens a new chat."""
from chat import ask, conversation, last_turn, new_user_with_provider

QUESTION = "Which planet is the largest?"
ANSWER = "Jupiter is the largest planet."


def journey(j):
    chat = new_user_with_provider(j)
    j.provider.then(answer=ANSWER)
    ask(j, chat, QUESTION)
    assert last_turn(j, chat, "the answer")["answer"] == ANSWER
    j.wait_stored("SELECT title_kind FROM sessions", lambda r: r and r[0][0] == "model", "the chat's title")
    assert j.quit() == 0

    # A plain start: History leads back to the chat.
    j.start()
    chat = j.visible_chat()
    j.shot("plain start", chat)
    j.click(chat, ".title-bar button[aria-label='History']")
    j.click(chat, ".history-row .history-row-title", j.provider.title)
    j.wait(chat, f"document.querySelector('.message.assistant .answer-content')?.textContent.trim() === {ANSWER!r}",
           "the old chat opened from History")
    assert conversation(j, chat) == [("user", QUESTION), ("assistant", ANSWER)], conversation(j, chat)
    j.shot("opened from history", chat)
    assert j.quit() == 0

    # --resume after a restart: a new chat; History still leads back to the stored one.
    j.start("--resume")
    chat = j.visible_chat()
    j.shot("resumed after a restart", chat)
    assert conversation(j, chat) == [], conversation(j, chat)
    j.click(chat, ".title-bar button[aria-label='History']")
    j.click(chat, ".history-row .history-row-title", j.provider.title)
    j.wait(chat, f"document.querySelector('.message.assistant .answer-content')?.textContent.trim() === {ANSWER!r}",
           "the old chat opened from History")
    # It goes on in the same session: a next question carries the first turn and is stored there.
    j.provider.then(answer="Saturn comes second.")
    ask(j, chat, "And the second largest?")
    assert last_turn(j, chat, "the answer in the resumed chat")["answer"] == "Saturn comes second."
    assert QUESTION in str(j.provider.chat_requests()[-1]["body"])
    sessions = j.wait_stored("SELECT id, message_count FROM sessions", lambda r: r and r[0][1] >= 4,
                             "the resumed turn")
    assert len(sessions) == 1, sessions
