"""J8: the program is killed (kill -9) while the first answer of a new chat streams, then started
again: the database is intact, the question (stored when a chat starts) and the earlier chat are
kept, and the program goes on with the same settings."""
from chat import ask, last_turn, set_up_provider


def journey(j):
    j.start()
    chat = j.visible_chat()
    j.onboard(chat)
    set_up_provider(j, chat)
    j.provider.then(answer="The first answer.")
    ask(j, chat, "First question?")
    assert last_turn(j, chat, "the first answer")["answer"] == "The first answer."
    j.wait_stored("SELECT count(*) FROM messages", lambda r: r[0][0] >= 2, "the first turn")

    j.click(chat, ".title-bar button[aria-label='New chat']")
    j.provider.then(answer=" ".join(["word"] * 400), pace=0.05)
    ask(j, chat, "Second question, killed mid-answer?")
    j.wait(chat, "document.querySelector('.message.assistant[data-live] .answer-content')?.textContent.includes('word')",
           "the streaming answer")
    j.kill()

    assert j.query("PRAGMA integrity_check") == [("ok",)]
    j.start()
    chat = j.visible_chat()
    j.shot("after the kill", chat)
    stored = [(role, content) for _, role, content in j.stored_messages()]
    assert ("user", "First question?") in stored and ("assistant", "The first answer.") in stored, stored
    assert ("user", "Second question, killed mid-answer?") in stored, stored
    # The settings and the provider set-up survived too.
    j.provider.then(answer="Still here.")
    ask(j, chat, "Are you there?")
    assert last_turn(j, chat, "an answer after the restart")["answer"] == "Still here."
    assert j.query("PRAGMA integrity_check") == [("ok",)]
