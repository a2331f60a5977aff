"""Steps of the chat journeys: an own provider set up through the settings as a new user does it,
a question typed and sent, the last answer or error read off the window."""
import json


def set_up_provider(j, chat, shots=False):
    """Settings, Advanced, AI provider: custom provider; Models: a Custom provider on the loopback
    server with a key, checked, chosen for the quick slot; back to the chat."""
    j.click(chat, ".title-bar button[aria-label='Settings']")
    j.click(chat, "nav button", "Advanced")
    j.click(chat, "[data-card=provider] button.settings-collapse")
    j.click(chat, "[data-segmented=model-source] button", "Custom provider")
    j.click(chat, "[role=alertdialog] button, [role=dialog] button", "Switch")
    j.click(chat, "nav button", "Models")
    if shots:
        j.shot("models", chat)
    j.choose(chat, "select[data-select=add-provider]", "Custom")
    j.click(chat, "button[data-action=add-provider]")
    j.click(chat, "input[data-input=provider-name]")
    j.key("ctrl+a")
    j.type("Loopback")
    j.click(chat, "input[data-input=provider-base-url]")
    j.key("ctrl+a")
    j.type(j.provider.base_url)
    j.wait(chat, "document.querySelector('input[data-input=provider-name]').value === 'Loopback' && "
                 f"document.querySelector('input[data-input=provider-base-url]').value === '{j.provider.base_url}'",
           "the typed name and base URL in their fields")
    j.click(chat, "[data-provider] input[type=password], [data-provider] [data-secret] input")
    j.type("sk-journey-key")
    j.key("Return")
    j.click(chat, "[data-provider] button[data-action=check]")
    status = j.wait(chat, "document.querySelector('[data-provider] .settings-check')?.getAttribute('data-check')",
                    "the connection check")
    if shots:
        j.shot("provider checked", chat)
    assert status == "ok", f"the connection check says {status}: {j.text(chat, '[data-provider] .settings-check')}"
    j.choose(chat, "select[aria-label='Quick Provider']", "Loopback")
    j.choose(chat, "select[aria-label='Quick Model']", j.provider.model)
    if shots:
        j.shot("quick model chosen", chat)
    j.click(chat, "button.settings-back")
    j.wait(chat, "document.querySelector('textarea.composer-input')", "the chat again")


def ask(j, chat, question):
    j.type_into(chat, "textarea.composer-input", question)
    j.key("Return")
    j.wait(chat, f"[...document.querySelectorAll('.message.user .user-bubble')].some((b) => "
                 f"b.textContent.trim() === {json.dumps(question)})", "the question in the conversation")


LAST_TURN = """(() => {
    const all = document.querySelectorAll('.message.assistant');
    const last = all[all.length - 1];
    if (!last || last.hasAttribute('data-live')) return null;
    const error = last.querySelector('.error-row .error-text');
    return {answer: last.querySelector('.answer-content')?.textContent.trim() ?? '',
            error: error ? error.textContent.trim() : null,
            retry: Boolean(last.querySelector('.error-row button'))}; })()"""


def last_turn(j, chat, what, timeout=20):
    """The finished last answer: {answer, error, retry}."""
    return j.wait(chat, LAST_TURN, what, timeout)


def conversation(j, chat):
    """The conversation as shown: [(role, text)]."""
    return [tuple(m) for m in j.js(chat, """return [...document.querySelectorAll('.message')].map((m) =>
        [m.getAttribute('data-role'),
         (m.querySelector('.user-bubble, .answer-content')?.textContent ?? '').trim()]);""")]
