"""J7: failures a user meets, each with its text in the window and a way on: a rejected key, a
server error, a server that is down, a stream cut off mid-way, and a stream that stalls (Stop)."""
from chat import ask, conversation, last_turn, new_user_with_provider, send_again


def answer_again(j, chat, answer, what):
    before = len(j.provider.chat_requests())
    j.provider.then(answer=answer)
    send_again(j, chat)
    got = last_turn(j, chat, what)
    assert got["answer"] == answer and not got["error"], got
    assert len(j.provider.chat_requests()) == before + 1
    # The failed turn is replaced, not repeated: one question, one answer.
    shown = conversation(j, chat)
    assert [role for role, _ in shown].count("user") == len({text for role, text in shown if role == "user"}), shown


def journey(j):
    chat = new_user_with_provider(j)

    # A rejected key: the turn has no answer and a notice says the key is the cause and leads to
    # the settings; nothing to send again until the key is fixed.
    j.provider.then(status=401)
    ask(j, chat, "First question?")
    got = last_turn(j, chat, "the rejected key's error")
    notice = j.wait(chat, "document.querySelector('.state-banner')?.textContent",
                    "the key banner")
    j.shot("key rejected", chat)
    assert got["error"] and not got["answer"] and not got["retry"], got
    assert "API key" in notice and "Settings" in notice, notice

    # A server error: retryable; Send again answers.
    j.click(chat, ".title-bar button[aria-label='New chat']")
    j.provider.then(status=500)
    ask(j, chat, "Second question?")
    got = last_turn(j, chat, "the server error")
    j.shot("server error", chat)
    assert got["error"] and got["retry"], got
    answer_again(j, chat, "Second answer.", "the answer after a server error")

    # The server is down, then back.
    j.provider.down()
    ask(j, chat, "Third question?")
    got = last_turn(j, chat, "the error of a server that is down")
    j.shot("server down", chat)
    assert got["error"] and got["retry"], got
    j.provider.up()
    answer_again(j, chat, "Third answer.", "the answer once the server is back")

    # A stream cut off after two deltas: what arrived is no answer; Send again answers.
    j.provider.then(answer="one two three four five six", disconnect_after=2)
    ask(j, chat, "Fourth question?")
    got = last_turn(j, chat, "the error of a cut-off stream")
    j.shot("stream cut off", chat)
    assert got["error"] and got["retry"], got
    answer_again(j, chat, "Fourth answer.", "the answer after a cut-off stream")

    # A stream that stalls: Stop ends it at once and keeps what arrived.
    j.provider.then(answer="Partial words then silence", stall_after=2)
    ask(j, chat, "Fifth question?")
    j.wait(chat, "document.querySelector('.message.assistant[data-live] .answer-content')?.textContent.includes('Partial')",
           "the first deltas of the stalled stream")
    j.click(chat, "button.send-button[data-stop=true]")
    got = last_turn(j, chat, "the stopped answer", timeout=5)
    j.shot("stopped", chat)
    assert got["answer"].startswith("Partial words"), got
    j.provider.then(answer="Fifth answer.")
    j.click(chat, ".message.assistant:last-of-type button[aria-label='Regenerate']")
    j.wait(chat, "document.querySelector('.message.assistant:last-of-type:not([data-live]) .answer-content')"
                 "?.textContent.trim() === 'Fifth answer.'", "the regenerated answer after Stop")
    j.shot("after stop, regenerated", chat)
