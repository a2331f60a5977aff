"""J13: a first question whose 77th UTF-16 unit is the first half of an emoji is stored, and the chat is
listed in History (its provisional title once ended in half a character, and the write was refused)."""
from chat import ask, last_turn, write_provider_settings


def journey(j):
    write_provider_settings(j)
    j.start()
    chat = j.visible_chat()
    question = "a" * 76 + "\U0001F600 and some more words after it"
    j.provider.then(answer="Stored?")
    ask(j, chat, question)
    assert last_turn(j, chat, "the answer")["answer"] == "Stored?"
    j.shot("answered", chat)
    j.wait_stored("SELECT title, title_kind FROM sessions", lambda r: len(r) == 1 and r[0][1] == "model", "the chat",
                  timeout=15)
    stored = [content for _, role, content in j.stored_messages() if role == "user"]
    assert stored and question in stored[0], stored
    j.click(chat, ".title-bar button[aria-label='History']")
    j.wait(chat, f"document.body.innerText.includes({j.provider.title!r})", "the title in History")
    j.shot("history", chat)
