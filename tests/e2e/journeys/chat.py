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
    # The page takes typed keys after xdotool is done, and a click can overtake those still on
    # their way: each field holds its text before the next one is clicked, as a person sees it.
    replace_text(j, chat, "input[data-input=provider-name]", "Loopback")
    replace_text(j, chat, "input[data-input=provider-base-url]", j.provider.base_url)
    key_field = "[data-provider] input[data-secret=provider-key]"
    j.focus(chat, key_field)
    j.type("sk-journey-key")
    j.wait(chat, f"""(() => {{ const f = document.querySelector({json.dumps(key_field)});
                   return f.value === 'sk-journey-key' || (f.value === '' && f.placeholder === '••••••••'); }})()""",
           "the typed key in its field (or saved from it)")
    j.key("Return")
    j.click(chat, "[data-provider] button[data-action=check]")
    status = j.wait(chat, "document.querySelector('[data-provider] .settings-check')?.getAttribute('data-check')",
                    "the connection check")
    if shots:
        j.shot("provider checked", chat)
    # A custom provider has no key check: its model list answering is all a check can learn.
    assert status == "reachable", \
        f"the connection check says {status}: {j.text(chat, '[data-provider] .settings-check')}"
    j.choose(chat, "select[aria-label='Quick Provider']", "Loopback")
    j.choose(chat, "select[aria-label='Quick Model']", j.provider.model)
    if shots:
        j.shot("quick model chosen", chat)
    j.click(chat, "button.settings-back")
    j.wait(chat, "document.querySelector('textarea.composer-input')", "the chat again")


def replace_text(j, chat, selector, text):
    """Clicks the field, selects all it holds and types the text over it; waits until it shows."""
    j.focus(chat, selector)
    j.key("ctrl+a")
    j.type(text)
    j.wait(chat, f"document.querySelector({json.dumps(selector)})?.value === {json.dumps(text)}",
           f"the typed text in {selector}")


def new_user_with_provider(j):
    """A first start as a new user: the onboarding, then an own provider set up; the chat's label."""
    j.start()
    chat = j.visible_chat()
    j.onboard(chat)
    set_up_provider(j, chat)
    return chat


def write_provider_settings(j, diagnostics=False, **general):
    """Settings as the provider set-up leaves them (onboarding done, the loopback provider on the
    quick slot, web search off), written before the first start: for journeys about something else.
    With `diagnostics`, the diagnostics log is on (see diagnostics_records)."""
    provider = {"id": "loop", "preset": "custom", "name": "Loopback", "baseUrl": j.provider.base_url,
                "enabled": True, "keyPresent": False, "cachedModels": [j.provider.model]}
    settings = {
        "version": 7, "revision": 1, "onboardingCompleted": True, "readyNoticeShown": True, "modelSource": "byok",
        "providers": [provider],
        "modelSlots": {"quick": {"id": "quick", "provider": "loop", "model": j.provider.model, "reasoningEffort": "low"},
                       "deep": {"id": "deep", "provider": "loop", "model": "", "reasoningEffort": "low"}},
        "webSearch": {"source": "off", "enabled": False},
    }
    if general:
        settings["general"] = general
    if diagnostics:
        settings["diagnostics"] = {"enabled": True, "trace": False, "firstRunNoticeShown": True}
    j.data_dir.mkdir(parents=True, exist_ok=True)
    (j.data_dir / "settings.json").write_text(json.dumps({"settings": settings}))


def diagnostics_records(j):
    """Every record of the program's diagnostics log so far."""
    records = []
    for log in j.home.rglob("diagnostics.ndjson"):
        records += [json.loads(line) for line in log.read_text().splitlines() if line.strip()]
    return records


def ask(j, chat, question):
    j.type_into(chat, "textarea.composer-input", question)
    j.key("Return")
    j.wait(chat, f"[...document.querySelectorAll('.message.user .user-bubble')].some((b) => "
                 f"b.textContent.trim() === {json.dumps(question)})", "the question in the conversation")


# The answer that ends the conversation: until the page has put the new turn's answer below the
# question, the answer above it is an earlier turn's.
LAST_TURN = """(() => {
    const all = document.querySelectorAll('.message');
    const last = all[all.length - 1];
    if (!last || !last.matches('.message.assistant') || last.hasAttribute('data-live')) return null;
    const error = last.querySelector('.error-row .error-text');
    return {answer: last.querySelector('.answer-content')?.textContent.trim() ?? '',
            error: error ? error.textContent.trim() : null,
            retry: Boolean(last.querySelector('.error-row button'))}; })()"""


def last_turn(j, chat, what, timeout=20):
    """The finished last answer: {answer, error, retry}."""
    return j.wait(chat, LAST_TURN, what, timeout)


def ask_and_regenerate(j, chat, question, first, second):
    """Asks `question`, answered `first`, then regenerates the answer, answered `second`."""
    j.provider.then(answer=first)
    ask(j, chat, question)
    assert last_turn(j, chat, "the first answer")["answer"] == first
    j.provider.then(answer=second)
    j.click(chat, ".message.assistant button[aria-label='Regenerate']")


def send_again(j, chat):
    """Clicks Send again on the failed last turn; returns once the page has taken the click, which
    it does when it next takes input: until then the failed turn still stands."""
    j.click(chat, ".message.assistant:last-of-type .error-row button")
    j.wait(chat, "!document.querySelector('.message.assistant:last-of-type .error-row')", "the failed turn taken back")


def conversation(j, chat):
    """The conversation as shown: [(role, text)]."""
    return [tuple(m) for m in j.js(chat, """return [...document.querySelectorAll('.message')].map((m) =>
        [m.getAttribute('data-role'),
         (m.querySelector('.user-bubble, .answer-content')?.textContent ?? '').trim()]);""")]


def settled(j, chat):
    """Once frames show the list neither moving nor growing nor changing its button: whether content
    lies below, and whether the scroll-to-end button shows (a button in the page without a box of
    its own shows nothing)."""
    return j.js(chat, """
      const list = document.querySelector('.message-list');
      const box = () => document.querySelector('.scroll-to-end')?.getBoundingClientRect();
      const shown = () => ({below: list.scrollTop + list.clientHeight < list.scrollHeight - 1,
                            button: (box()?.width ?? 0) * (box()?.height ?? 0) > 0});
      let last = '';
      for (let still = 0; still < 6; ) {
        await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 50)));
        const now = JSON.stringify([list.scrollTop, list.scrollHeight, shown()]);
        still = now === last ? still + 1 : 0;
        last = now;
      }
      return shown();""", timeout=60)


def notice(j, chat, key, what):
    """The text of the shown notice `key`, once it is there and done fading in (for the screenshot)."""
    return j.wait(chat, f"""(() => {{ const n = document.querySelector("[data-notice='{key}'][data-state=shown]");
                   return n && n.getAnimations().length === 0 ? n.querySelector('.notice-text').textContent : null; }})()""",
                  what)
