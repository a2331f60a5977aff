"""J19: a notice that stays follows the window's language. After the third answered question the
taskbar offer comes in English; the user switches the interface to German in the settings, and back
in the chat the offer speaks German, its button too; switched back, it speaks English again."""
import json

from chat import ask, last_turn, write_provider_settings

OFFER = {"English": ("Keep Ruva DI within reach? Pin the app to your Windows taskbar.", "Pin"),
         "Deutsch": ("Ruva DI griffbereit halten? Hefte die App an deine Windows-Taskleiste an.", "Anheften")}
SHOWN = """(() => {
    const notice = document.querySelector('[data-notice=taskbar-pin][data-state=shown]');
    return notice && [notice.querySelector('.notice-text')?.textContent.trim(),
                      notice.querySelector('.notice-action')?.textContent.trim()]; })()"""


def offer_in(j, chat, language):
    expected = list(OFFER[language])
    j.wait(chat, f"JSON.stringify({SHOWN}) === {json.dumps(json.dumps(expected, separators=(',', ':')))}",
           f"the taskbar offer in {language}")


def switch_language(j, chat, language):
    j.click(chat, ".title-bar button[aria-label='Settings'], .title-bar button[aria-label='Einstellungen']")
    j.click(chat, "button.settings-nav-item[data-section=Appearance]")
    j.choose(chat, "select[data-select=language]", language)
    j.click(chat, "button.settings-back")
    j.wait(chat, "!document.querySelector('.panel') && document.querySelector('textarea.composer-input')", "the chat again")


def journey(j):
    write_provider_settings(j, language="en")
    j.start()
    chat = j.visible_chat()
    j.wait(chat, "document.querySelector('textarea.composer-input')", "the chat")
    for n in range(1, 4):
        j.provider.then(answer=f"Answer {n}.")
        ask(j, chat, f"Question {n}?")
        assert last_turn(j, chat, f"answer {n}")["answer"] == f"Answer {n}."
    offer_in(j, chat, "English")
    j.shot("the taskbar offer after the third answer, in English", chat)

    switch_language(j, chat, "Deutsch")
    offer_in(j, chat, "Deutsch")
    j.shot("the interface switched to German: the offer speaks German", chat)

    switch_language(j, chat, "English")
    offer_in(j, chat, "English")
    j.shot("back in English", chat)
