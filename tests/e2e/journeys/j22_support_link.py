"""J22: Support on a desktop with no mail program: the host's opener finds nothing for the mail
link, and the window says so, with the address to write to instead."""

NOTICE = """(() => { const n = document.querySelector("[data-notice='support-open-failed'][data-state=shown]");
              return n && n.getAnimations().length === 0 ? n.querySelector('.notice-text').textContent : null; })()"""


def journey(j):
    j.start()
    chat = j.visible_chat()
    j.onboard(chat)
    j.click(chat, ".title-bar button[aria-label='Settings']")
    j.click(chat, "nav button", "Advanced")
    j.click(chat, "[data-card=help] button.settings-collapse")
    j.click(chat, ".settings-links button", "Support")
    # The opener tries every program it knows for the link before it gives up.
    text = j.wait(chat, NOTICE, "the notice that Support could not be opened", timeout=120)
    j.shot("support could not be opened", chat)
    assert text == "Support could not be opened. Write to support@ruvadi.app.", text
