"""J17: a part of the chat window that fails leaves the rest of the window usable and the window
closable, and the failure is in the diagnostics log (diagnostics are on in this profile). The title
bar fails when History is clicked: a bar with the window buttons stands in its place, the composer
still asks and answers, and its Close hides the window. In a new window the composer fails as a
person types: the title bar's History and Close still work. In a third the row that stands for the
answer before its first text fails: its notice stands in its place, the question above it stays, and
the answer comes below it. In a fourth the chat window itself fails as History opens: its notice
comes with a Close that hides the window.

The pages have no fault switch of their own, so the journey makes one browser call of the part fail
through the driver channel's page scripts (what a person does is still done on the X server)."""
import time

from chat import ask, diagnostics_records, last_turn, write_provider_settings

COMPOSER = "textarea.composer-input"
CLOSE = ".title-bar .window-buttons button[aria-label='Close']"


def attribute_fault(attribute, test, part):
    """A script after which the browser refuses to set `attribute` on an element that passes `test`
    (a method call on the element), as a broken engine would: the next render that sets it fails."""
    return f"""
  const set = Element.prototype.setAttribute;
  Element.prototype.setAttribute = function (name, value) {{
    if (name === '{attribute}' && this.{test}) throw new Error('journey fault in {part}');
    return set.call(this, name, value);
  }};
  return true;"""


# The next render of the title bar (History pressed) fails.
TITLE_BAR_FAULT = attribute_fault("aria-pressed", "closest('.title-bar')", "the title bar")

# From now on the browser cannot give the composer's input its style: the composer, which measures
# its input as text arrives, fails at the first typed key.
COMPOSER_FAULT = """
  const style = window.getComputedStyle;
  window.getComputedStyle = function (element, pseudo) {
    if (element instanceof Element && element.matches('textarea.composer-input')) throw new Error('journey fault in the composer');
    return style.call(window, element, pseudo);
  };
  return true;"""


# The row that waits for an answer cannot be marked: that row fails as soon as a question is sent.
LIVE_ACTIVITY_FAULT = attribute_fault("data-live-activity", "classList.contains('live-activity')", "the live activity")

# Making the chat inert behind an open panel fails: the chat window's own next render (History
# open) fails.
WINDOW_FAULT = attribute_fault("inert", "matches('section.chat-surface')", "the chat window")


def wait_logged(j, start):
    deadline = time.monotonic() + 20
    while not any(r.get("message", "").startswith(start) for r in diagnostics_records(j)):
        assert time.monotonic() < deadline, f"no '{start}' in the diagnostics log: {diagnostics_records(j)[-5:]}"
        time.sleep(0.1)


def settled_animations(j, chat):
    """Waits until the notices that just came have faded in, so the screenshot shows them whole."""
    j.js(chat, "await Promise.all(document.getAnimations().map((a) => a.finished.catch(() => null))); return true;")


def wait_hidden(j, chat):
    j.wait_window(lambda ws: not ws[chat]["visible"], f"{chat} hidden by its Close button")


def new_chat(j, before):
    assert j.second_start("--new-chat") == 0
    chat = j.wait_window(lambda ws: next((label for label, w in ws.items() if label.startswith("chat-")
                                          and label not in before and w["visible"] and w["mapped"]), None),
                         "a new chat window")
    j.wait(chat, f"document.querySelector('{COMPOSER}')", "the new chat")
    return chat


def journey(j):
    write_provider_settings(j, diagnostics=True, language="en")
    j.start()
    chat = j.visible_chat()
    j.wait(chat, f"document.querySelector('{COMPOSER}')", "the chat")
    j.shot("the chat before any failure", chat)

    # ---- the title bar fails ----------------------------------------------------------------
    j.js(chat, TITLE_BAR_FAULT)
    j.click(chat, ".title-bar button[aria-label='History']")
    j.wait(chat, "document.querySelector('.title-bar [data-view-failed=\"title bar\"]')", "the failed title bar's notice")
    j.wait(chat, f"document.querySelector(\"{CLOSE}\")", "the window buttons in the failed title bar's place")
    settled_animations(j, chat)
    j.shot("the title bar failed: a bar with the window buttons stands in", chat)
    wait_logged(j, "title bar could not be shown: Error: journey fault in the title bar")

    # The other parts are still in use: the history panel that opened closes, the composer asks.
    # (Escape before the panel is in the page would close nothing.)
    j.wait(chat, "document.querySelector('.history-panel')", "the history panel open")
    j.key("Escape")
    j.wait(chat, "!document.querySelector('.history-panel')", "the history panel closed by Escape")
    j.provider.then(answer="Still answering.")
    ask(j, chat, "Does the rest still work?")
    assert last_turn(j, chat, "the answer below a failed title bar")["answer"] == "Still answering."
    j.shot("below the failed title bar the chat still answers", chat)

    j.click(chat, CLOSE)
    wait_hidden(j, chat)

    # ---- the composer fails -----------------------------------------------------------------
    first = chat
    chat = new_chat(j, {first})
    j.focus(chat, COMPOSER)
    j.js(chat, COMPOSER_FAULT)
    j.type("x")
    j.wait(chat, "document.querySelector('.composer-dock [data-view-failed=composer]')", "the composer's notice")
    settled_animations(j, chat)
    j.shot("the composer failed: a notice in its place", chat)
    wait_logged(j, "composer could not be shown: Error: journey fault in the composer")

    j.click(chat, ".title-bar button[aria-label='History']")
    j.wait(chat, "document.querySelector('.history-panel')", "the history panel above a failed composer")
    j.shot("the title bar still opens History", chat)
    j.key("Escape")
    j.wait(chat, "!document.querySelector('.history-panel')", "the history panel closed by Escape")
    j.click(chat, CLOSE)
    wait_hidden(j, chat)

    # ---- the row that waits for the answer fails ---------------------------------------------
    second = chat
    chat = new_chat(j, {first, second})
    j.js(chat, LIVE_ACTIVITY_FAULT)
    # The answer's text comes after a pause, long enough to see the failed row.
    j.provider.then(answer="The answer comes all the same.", delta=1000, pace=8)
    ask(j, chat, "Is the conversation still there?")
    j.wait(chat, "document.querySelector('.message-list [data-view-failed=\"live activity\"]')",
           "the failed row's notice in its place")
    assert not j.js(chat, "return Boolean(document.querySelector('[data-view-failed=\"message list\"]'))"), \
        "the failing row took the whole message list with it"
    settled_animations(j, chat)
    j.shot("the waiting row failed: its notice below the question", chat)
    wait_logged(j, "live activity could not be shown: Error: journey fault in the live activity")
    assert last_turn(j, chat, "the answer below the failed row", timeout=60)["answer"] == "The answer comes all the same."
    j.wait(chat, "!document.querySelector('[data-view-failed]')", "the failed row gone with the answer")
    j.shot("the answer came in the failed row's place", chat)
    j.click(chat, CLOSE)
    wait_hidden(j, chat)

    # ---- the whole chat window fails --------------------------------------------------------
    chat = new_chat(j, {first, second, chat})
    j.js(chat, WINDOW_FAULT)
    j.click(chat, ".title-bar button[aria-label='History']")
    j.wait(chat, "document.querySelector('[data-view=failed] [data-view-failed=window]')", "the failed window's notice")
    settled_animations(j, chat)
    j.shot("the chat window failed: its notice with a Close", chat)
    wait_logged(j, "window could not be shown: Error: journey fault in the chat window")
    j.click(chat, CLOSE)
    wait_hidden(j, chat)
