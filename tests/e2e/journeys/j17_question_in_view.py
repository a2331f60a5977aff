"""J17: a question the user sends comes into view whatever came before it: after a small turn and a
2.4 MB answer and the scroll-to-end button pressed just before the send, after scrolling up by the wheel,
and in a chat opened from History; and the notice that the open chat was deleted goes when the user sends."""
import json

from chat import ask, settled, write_provider_settings
from j04_history import close_with_back, delete, open_history
from j06_long_answer import LINE

NOTICE = '[data-notice="chat-session-deleted"][data-state="shown"]'

# Where the last question's bubble and the start of its answer stand in the list's view.
PLACE = """(() => {
    const list = document.querySelector('.message-list').getBoundingClientRect();
    const bubbles = [...document.querySelectorAll('.message.user .user-bubble')];
    const bubble = bubbles[bubbles.length - 1].getBoundingClientRect();
    const answers = document.querySelectorAll('.message.assistant');
    const answer = answers[answers.length - 1].getBoundingClientRect();
    return {question: bubble.top >= list.top - 1 && bubble.bottom <= list.bottom + 1,
            answer: answer.top < list.bottom && answer.bottom > list.top,
            text: bubbles[bubbles.length - 1].textContent.trim()}; })()"""


def asked_in_view(j, chat, question, answer, step, send=None):
    """Types the question, sends it (with Enter unless `send` does it), waits for the answer and for
    the list to rest, and checks both stand in view."""
    j.provider.then(answer=answer)
    j.type_into(chat, "textarea.composer-input", question)
    if send:
        send()
    else:
        j.key("Return")
    j.wait(chat, f"[...document.querySelectorAll('.message.user .user-bubble')].some((b) => "
                 f"b.textContent.trim() === {json.dumps(question)})", "the question in the conversation")
    assert answered(j, chat, f"the answer to {question!r}")["start"] == answer
    settled(j, chat)
    place = j.js(chat, f"return {PLACE};")
    j.shot(step, chat)
    assert place["text"] == question and place["question"] and place["answer"], (step, place)


def answered(j, chat, what, timeout=60):
    """The finished answer that ends the conversation, the answer to the question just seen there
    (the one before it stands finished until the new one starts): {start: its first 200 characters,
    length}."""
    return j.wait(chat, "(() => { const m = [...document.querySelectorAll('.message')].pop();"
                        " const text = m.dataset.role === 'assistant' && !m.hasAttribute('data-live')"
                        " && m.querySelector('.answer-content')?.textContent.trim();"
                        " return text && {start: text.slice(0, 200), length: text.length}; })()", what, timeout)


def wheel(j, chat, button, times):
    """Wheel turns with the pointer over the middle of the list; returns once the page has taken them
    all. Under load the page gets wheel turns well after xdotool sent them, in a queue of their own
    that keys and clicks overtake: a turn still on its way would land after the next question."""
    box = j.js(chat, """const list = document.querySelector('.message-list');
        const seen = window.__journeyWheel = {delta: 0};
        list.addEventListener('wheel', (e) => { seen.delta += e.deltaY; }, {passive: true});
        const r = list.getBoundingClientRect();
        return {x: r.left + r.width / 2, y: r.top + r.height / 2, scale: devicePixelRatio};""")
    origin = j.windows()[chat]
    j.xdotool("mousemove", "--sync", round(origin["x"] + box["x"] * box["scale"]), round(origin["y"] + box["y"] * box["scale"]))
    # One turn shows how far a turn goes (turns queued together may reach the page as one event
    # that goes as far as all of them); then the rest, awaited until they went as far as all.
    j.xdotool("click", button)
    step = abs(j.wait(chat, "window.__journeyWheel.delta", "the first wheel turn taken"))
    j.xdotool("click", "--repeat", times - 1, "--delay", 20, button)
    j.wait(chat, f"Math.abs(window.__journeyWheel.delta) >= {step * times - 0.5}", f"{times} wheel turns taken")


def journey(j):
    write_provider_settings(j)
    j.start()
    chat = j.visible_chat()

    # A small turn and a 2.4 MB answer; a follow-up typed, the scroll-to-end button pressed, and the
    # follow-up sent at once: the view is still on its way to the end, and the browser still moves it
    # as the answer's last parts take their real heights.
    j.provider.then(answer="A small answer.")
    ask(j, chat, "A small question?")
    answered(j, chat, "the small answer")
    j.provider.then(answer=(LINE * (2_400_000 // len(LINE) + 1))[:2_400_000], delta=8192)
    ask(j, chat, "Write a long text.")
    assert answered(j, chat, "the 2.4 MB answer", timeout=90)["length"] >= 2_300_000

    def button_then_send():
        # As a quick hand does it: the button, back into the composer, Enter. Enter waits only until
        # the page has taken the click into the composer: keys reach the page in a queue of their
        # own, and under load an Enter overtakes the clicks still on their way (it finds the focus
        # not yet in the composer, and the question stays unsent).
        (bx, by), (cx, cy) = j.point(chat, "button.scroll-to-end"), j.point(chat, "textarea.composer-input")
        j.js(chat, "window.__journeyComposerClicked = false;"
                   "document.querySelector('textarea.composer-input').addEventListener("
                   "'click', () => { window.__journeyComposerClicked = true; }, {once: true}); return true;")
        j.xdotool("mousemove", "--sync", bx, by, "click", 1, "mousemove", "--sync", cx, cy, "click", 1)
        j.wait(chat, "window.__journeyComposerClicked", "the click into the composer taken")
        j.key("Return")
    asked_in_view(j, chat, "And now briefly?", "A short answer after the long one.",
                  "follow-up sent right after the scroll-to-end button", send=button_then_send)

    # Scrolled up by the wheel into the long answer, then a question.
    wheel(j, chat, 4, 60)
    j.wait(chat, f"!({PLACE}).question", "the last question scrolled out of view")
    j.shot("scrolled up into the long answer", chat)
    asked_in_view(j, chat, "Where were we?", "Right here.", "question after scrolling up")

    # The same chat opened from History, a question at once.
    j.click(chat, ".title-bar button[aria-label='New chat']")
    j.wait(chat, "document.querySelector('.empty-state')", "the new empty chat")
    open_history(j, chat)
    j.click(chat, ".history-row")
    j.wait(chat, "!document.querySelector('.history-panel') && document.querySelectorAll('.message.user').length === 4",
           "the long chat opened")
    settled(j, chat)
    asked_in_view(j, chat, "Opened again, and now?", "Now this.", "question in a chat opened from History")

    # The open chat deleted in History: the notice stands until the user sends.
    session = j.query("SELECT id FROM sessions")[0][0]
    open_history(j, chat)
    delete(j, chat, session)
    close_with_back(j, chat)
    j.wait(chat, f"document.querySelector('{NOTICE}')", "the deleted-chat notice")
    j.shot("the deleted-chat notice", chat)
    asked_in_view(j, chat, "A question in the new chat?", "An answer in the new chat.", "question after the deleted-chat notice")
    assert not j.js(chat, f"return Boolean(document.querySelector('{NOTICE}'));"), \
        "the deleted-chat notice is still up after the next answer"
    assert j.query("SELECT count(*) FROM sessions") == [(1,)]
