"""J2: a new user sets up an own provider through the settings (Advanced, AI provider, then
Models), with the default settings otherwise, and asks a question in the chat window: once
against a server that speaks `/responses` as well, once against a chat-completions-only one."""

ANSWER = "Two plus two is four."


def set_up_provider(j, chat):
    j.click(chat, ".title-bar button[aria-label='Settings']")
    j.click(chat, "nav button", "Advanced")
    j.click(chat, "[data-card=provider] button.settings-collapse")
    j.click(chat, "[data-segmented=model-source] button", "Custom provider")
    j.click(chat, "[role=alertdialog] button, [role=dialog] button", "Switch")
    j.click(chat, "nav button", "Models")
    j.shot("models", chat)
    j.choose(chat, "select[data-select=add-provider]", "Custom")
    j.click(chat, "button[data-action=add-provider]")
    j.click(chat, "input[data-input=provider-name]")
    j.key("ctrl+a")
    j.type("Loopback")
    j.click(chat, "input[data-input=provider-base-url]")
    j.key("ctrl+a")
    j.type(j.provider.base_url)
    j.wait(chat, f"document.querySelector('input[data-input=provider-base-url]').value === '{j.provider.base_url}'",
           "the base URL in its field")
    j.click(chat, "[data-provider] input[type=password], [data-provider] [data-secret] input")
    j.type("sk-journey-key")
    j.key("Return")
    j.click(chat, "[data-provider] button[data-action=check]")
    status = j.wait(chat, "document.querySelector('[data-provider] .settings-check')?.getAttribute('data-check')",
                    "the connection check")
    j.shot("provider checked", chat)
    assert status == "ok", f"the connection check says {status}: {j.text(chat, '[data-provider] .settings-check')}"
    j.choose(chat, "select[aria-label='Quick Provider']", "Loopback")
    j.choose(chat, "select[aria-label='Quick Model']", j.provider.model)
    j.shot("quick model chosen", chat)
    j.click(chat, "button.settings-back")
    j.wait(chat, "document.querySelector('textarea.composer-input')", "the chat again")


def ask(j, chat, question):
    j.type_into(chat, "textarea.composer-input", question)
    j.key("Return")


def last_answer(j, chat, what, timeout=20):
    return j.wait(chat, """(() => {
        const done = document.querySelector('.message.assistant:last-of-type:not([data-live])');
        const error = document.querySelector('.message-error, [data-error], .chat-error');
        if (error) return {error: error.textContent.trim()};
        return done ? {answer: done.querySelector('.answer-content')?.textContent.trim() ?? ''} : null; })()""",
                  what, timeout)


def journey(j):
    j.provider.always(answer=ANSWER)
    j.start()
    chat = j.visible_chat()
    j.onboard(chat)
    set_up_provider(j, chat)

    # 1. A server with `/responses`: the default route (web search on) answers.
    ask(j, chat, "What is two plus two?")
    got = last_answer(j, chat, "the answer from /responses")
    j.shot("answered through responses", chat)
    assert got == {"answer": ANSWER}, got
    posts = [r["path"] for r in j.provider.chat_requests()]
    assert any(p.endswith("/responses") for p in posts), posts
    assert all(r["authorization"] == "Bearer sk-journey-key" for r in j.provider.chat_requests())

    # 2. A chat-completions-only server: the failure names the cause and the setting that changes it.
    j.provider.always(answer=ANSWER, chat_only=True)
    j.click(chat, ".title-bar button[aria-label='New chat']")
    ask(j, chat, "And three plus three?")
    got = last_answer(j, chat, "the error of the missing /responses")
    j.shot("responses missing", chat)
    assert "error" in got, f"no error shown: {got}"
    assert "/responses" in got["error"] and "web search" in got["error"].lower(), got["error"]

    # The user follows it: web search off under Models, then sends again.
    j.click(chat, ".title-bar button[aria-label='Settings']")
    j.click(chat, "nav button", "Models")
    j.click(chat, "[data-segmented] button", "Off")
    j.click(chat, "button.settings-back")
    before = len(j.provider.chat_requests())
    j.click(chat, "button", "Send again")
    got = last_answer(j, chat, "the answer through chat completions")
    j.shot("answered through chat completions", chat)
    assert got == {"answer": ANSWER}, got
    assert j.provider.chat_requests()[before]["path"].endswith("/chat/completions")
