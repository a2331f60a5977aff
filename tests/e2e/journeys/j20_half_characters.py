"""J20: texts holding half of a surrogate pair (an answer whose stream ends right after the first half
of an emoji, a reasoning, a model title, an answer and a pasted question with a lone second half) are
stored with U+FFFD in place of each half; every turn of the chat is stored, the title is asked for
once, and after a restart the chat is all there. A page's object whose two keys differ only by a
lone half reaches its command, not refused as a repeated key."""
import json

from chat import ask, conversation, last_turn, write_provider_settings

HIGH, LOW, MARK = "\ud83d", "\udc00", "\ufffd"

# Pasted into the field as a Windows clipboard can hold it (an X keyboard cannot type half a
# character): the page's own value setter, then the input event a paste makes.
PASTE = """const field = document.querySelector('textarea.composer-input');
  Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(field, %s);
  field.dispatchEvent(new Event('input', {bubbles: true}));
  return field.value.length;"""

# Through the window's own channel: JSON.stringify writes each lone half as its escape.
HALF_KEYS = """
const args = {event: 'journey-half-keys', ['k\\ud800']: 1, ['k\\udc00']: 2};
return JSON.parse(await window.__RUVA_FW__.post(JSON.stringify({id: 920001, cmd: 'plugin:event|listen', args})));
"""


def well_formed(text):
    return text.replace(HIGH, MARK).replace(LOW, MARK)


def journey(j):
    write_provider_settings(j)
    j.provider.title = "Half a title " + HIGH
    j.start()
    chat = j.visible_chat()
    turns = [
        # The stream's last delta is the escape of the first half alone.
        ("What ends in half an emoji?", {"answer": "This answer ends in " + HIGH}, None),
        ("And the reasoning?", {"reasoning": "The thinking ends in " + HIGH, "answer": "Reasoned."}, None),
        ("A second half in the middle?", {"answer": "x" + LOW + "y"}, None),
        ("Pasted x" + LOW + "y", {"answer": "The pasted question is taken."}, "paste"),
        ("The fifth question?", {"answer": "Fine."}, None),
        ("And the sixth?", {"answer": "Fine again."}, None),
    ]
    for question, behaviour, how in turns:
        j.provider.then(**behaviour)
        if how == "paste":
            j.click(chat, "textarea.composer-input")
            assert j.js(chat, PASTE % json.dumps(question)) == len(question)
            j.key("Return")
            j.wait(chat, "document.querySelectorAll('.message.user').length === %d" % (turns.index((question, behaviour, how)) + 1),
                   "the pasted question in the conversation")
        else:
            ask(j, chat, question)
        last_turn(j, chat, "the answer to " + well_formed(question))
    j.shot("six turns with half characters", chat)
    assert not j.js(chat, "return Boolean(document.querySelector(\"[data-notice='history-save']\"))"), \
        "a notice that the chat could not be saved"

    stored = j.wait_stored("SELECT role, content, reasoning FROM messages ORDER BY sequence",
                           lambda r: len(r) == 12, "all twelve messages")
    expected = []
    for question, behaviour, _ in turns:
        expected.append(("user", well_formed(question), None))
        expected.append(("assistant", well_formed(behaviour["answer"]),
                         well_formed(behaviour["reasoning"]) if "reasoning" in behaviour else None))
    assert [(role, content, reasoning or None) for role, content, reasoning in stored] == expected, stored
    title = j.wait_stored("SELECT title, title_kind FROM sessions", lambda r: r and r[0][1] == "model", "the title")
    assert title == [("Half a title " + MARK, "model")], title
    assert len(j.provider.title_requests()) == 1, "the title was asked for again"
    reply = j.js(chat, HALF_KEYS)
    assert reply == {"id": 920001, "ok": True, "result": None}, reply
    assert j.quit() == 0

    # After a restart, History leads back to the whole chat.
    j.start()
    chat = j.visible_chat()
    j.click(chat, ".title-bar button[aria-label='History']")
    j.wait(chat, "document.body.innerText.includes('12 messages')", "the chat's twelve messages in History")
    j.shot("history after the restart", chat)
    j.click(chat, ".history-row .history-row-title", "Half a title " + MARK)
    j.wait(chat, "document.querySelectorAll('.message').length === 12", "the whole chat opened from History")
    shown = conversation(j, chat)
    assert [text for _, text in shown] == [content for _, content, _ in expected], shown
    j.shot("the chat opened after the restart", chat)
