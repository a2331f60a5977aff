"""J3: an answer regenerated, a second turn that carries the first (with the chosen variant),
and the chat's generated title, in the window and in the database."""
from chat import ask, ask_and_regenerate, conversation, last_turn, new_user_with_provider


def journey(j):
    chat = new_user_with_provider(j)

    ask_and_regenerate(j, chat, "Name a colour.", "Blue.", "Green.")
    j.wait(chat, "document.querySelector('.message.assistant:not([data-live]) .answer-content')?.textContent.trim() === 'Green.'",
           "the regenerated answer")
    variants = j.wait(chat, "document.querySelector('.variant-arrows')?.getAttribute('data-variants')", "the variant arrows")
    assert variants == "2/2", variants
    j.shot("regenerated", chat)

    j.provider.then(answer="Red.")
    ask(j, chat, "And another one?")
    assert last_turn(j, chat, "the second answer")["answer"] == "Red."
    assert conversation(j, chat) == [("user", "Name a colour."), ("assistant", "Green."),
                                     ("user", "And another one?"), ("assistant", "Red.")], conversation(j, chat)
    # The model got the first turn with the variant on screen, not the one replaced.
    sent = j.provider.chat_requests()[-1]["body"]
    text = str(sent)
    assert "Name a colour." in text and "Green." in text and "Blue." not in text, sent

    # The title: generated once after the first answer, stored, and shown in History.
    rows = j.wait_stored("SELECT title, title_kind FROM sessions", lambda r: r and r[0][1] != "provisional",
                         "the generated title")
    assert rows == [(j.provider.title, "model")], rows
    j.click(chat, ".title-bar button[aria-label='History']")
    j.wait(chat, f"document.body.innerText.includes({j.provider.title!r})", "the title in History")
    j.shot("title in history", chat)
    # The stored conversation: the question, both variants of the first answer, the second turn.
    stored = [(role, content) for _, role, content in j.stored_messages()]
    for message in [("user", "Name a colour."), ("assistant", "Blue."), ("assistant", "Green."),
                    ("user", "And another one?"), ("assistant", "Red.")]:
        assert message in stored, (message, stored)
