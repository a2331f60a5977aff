"""J1: a first start from an install under a temporary folder, with a fresh profile: the
onboarding, sign-in later, the tour, and an empty chat to type into."""
import json
import shutil
from pathlib import Path


def journey(j):
    # The program as installed under a temporary folder (start with Windows is refused there).
    # An install holds the launcher and the program beside it.
    built = Path(j.exe)
    installed = j.home / "tmp" / "Ruva DI" / built.name
    installed.parent.mkdir(parents=True)
    for part in (built, built.with_name(built.name + "-app")):
        shutil.copy2(part, installed.parent / part.name)
    j.exe = str(installed)

    j.start()
    chat = j.visible_chat()
    j.wait(chat, "document.querySelector('.onboarding[data-screen=intro] h2')", "the onboarding's introduction")
    j.shot("onboarding", chat)

    j.click(chat, "button.onboarding-primary")
    # Start with Windows cannot be saved from here: the step says why and goes on anyway.
    login = j.js(chat, """
      const deadline = performance.now() + 15000;
      while (performance.now() < deadline) {
        const screen = document.querySelector('.onboarding')?.getAttribute('data-screen');
        const error = document.querySelector('.onboarding-error')?.textContent ?? '';
        if (screen === 'login') return {screen, error};
        if (error && screen === 'intro' && performance.now() > deadline - 12000) return {screen, error};
        await new Promise((r) => setTimeout(r, 50));
      }
      return null;""")
    j.shot("after continue", chat)
    assert login, "the onboarding neither moved on nor said anything"
    if login["screen"] != "login":
        # The refusal must say why and leave the switch off, so a second click goes on.
        assert "temporary" in login["error"].lower(), f"the refusal does not say why: {login['error']!r}"
        assert j.js(chat, "return document.querySelector('.onboarding-switch input').checked") is False, \
            "the start-with-Windows switch is still on after the refusal"
        j.click(chat, "button.onboarding-primary")
        j.wait(chat, "document.querySelector('.onboarding[data-screen=login]')", "the sign-in screen")
    j.shot("sign-in screen", chat)

    j.click(chat, ".onboarding-login-footer button", "Sign in later")
    j.wait(chat, "document.querySelector('.tour')", "the tour")
    j.shot("tour", chat)
    for _ in range(10):
        step = j.js(chat, "return document.querySelector('.tour')?.dataset.step ?? null")
        if step is None:
            break
        j.click(chat, ".tour-next")
        # As a person does, the next click waits for the next step: under load the page takes the
        # click later, and a second click sent before lands where the bubble no longer stands.
        j.wait(chat, f"document.querySelector('.tour')?.dataset.step !== {json.dumps(step)}", "the next step of the tour")
    j.wait(chat, "!document.querySelector('.tour')", "the end of the tour")

    heading = j.wait(chat, "document.querySelector('[data-view=chat] h1')?.textContent", "the empty chat")
    assert heading == "What can I help with?", heading
    j.type_into(chat, "textarea.composer-input", "Hello")
    j.shot("empty chat with a typed question", chat)
    # The onboarding is done for good: the settings file says so.
    settings = json.loads((j.data_dir / "settings.json").read_text())["settings"]
    assert settings["onboardingCompleted"] is True
    # Without a GPU the pages are drawn without GL, and the program itself loads no GL driver.
    if not list(Path("/dev/dri").glob("renderD*")):
        maps = Path(f"/proc/{j.program.pid}/maps").read_text().splitlines()
        drivers = [line for line in maps if "/dri/" in line or "libLLVM" in line]
        assert not drivers, f"the program loaded a GL driver: {drivers[0]}"
