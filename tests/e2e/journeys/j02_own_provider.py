"""J2: a new user sets up an own provider through the settings (Advanced, AI provider, then
Models), with the default settings otherwise, and asks a question in the chat window: once
against a server that speaks `/responses` as well, once against a chat-completions-only one."""
from chat import ask, last_turn, send_again, set_up_provider

ANSWER = "Two plus two is four."


def journey(j):
    j.provider.always(answer=ANSWER)
    j.start()
    chat = j.visible_chat()
    j.onboard(chat)
    set_up_provider(j, chat, shots=True)

    # 1. A server with `/responses`: the default route (web search on) answers.
    ask(j, chat, "What is two plus two?")
    got = last_turn(j, chat, "the answer from /responses")
    j.shot("answered through responses", chat)
    assert got["answer"] == ANSWER and not got["error"], got
    posts = [r["path"] for r in j.provider.chat_requests()]
    assert any(p.endswith("/responses") for p in posts), posts
    assert all(r["authorization"] == "Bearer sk-journey-key" for r in j.provider.chat_requests())

    # 2. A chat-completions-only server: the failure names the cause and the setting that changes it.
    j.provider.always(answer=ANSWER, chat_only=True)
    j.click(chat, ".title-bar button[aria-label='New chat']")
    ask(j, chat, "And three plus three?")
    got = last_turn(j, chat, "the error of the missing /responses")
    j.shot("responses missing", chat)
    assert got["error"], f"no error shown: {got}"
    assert "/responses" in got["error"] and "web search" in got["error"].lower(), got["error"]

    # The user follows it: web search off under Models, then sends again.
    j.click(chat, ".title-bar button[aria-label='Settings']")
    j.click(chat, "nav button", "Models")
    j.click(chat, "[data-segmented] button", "Off")
    j.click(chat, "button.settings-back")
    before = len(j.provider.chat_requests())
    send_again(j, chat)
    got = last_turn(j, chat, "the answer through chat completions")
    j.shot("answered through chat completions", chat)
    assert got["answer"] == ANSWER and not got["error"], got
    assert j.provider.chat_requests()[before]["path"].endswith("/chat/completions")
