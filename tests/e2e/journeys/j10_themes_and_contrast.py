"""J10: the dark and the light theme, in English and German: the chat with an answer, every settings
section and the history, each photographed; every visible text reads at 4.5:1 against what lies
behind it (computed styles, the check the browser tests use), every drop-down box is painted
in the theme's own background, as the webview shows it, and every settings row fits its card at the
window's own size: no control reaches past the card's edge and no key box breaks its text. Theme and
language are switched the way a person does: in the Appearance section, the language through the
drop-down's own list."""
import subprocess
import time
from pathlib import Path

from chat import write_provider_settings

CONTRAST_CHECK = (Path(__file__).resolve().parents[3] / "web" / "browser" / "contrast-check.js").read_text()
SECTIONS = ["General", "Models", "Shortcuts", "Chips", "Appearance", "Advanced", "Account"]
ANSWER = ("## Result\n\nUse `run()` and read [the docs](https://example.org/docs).\n\n"
          "```python\n# greet\ndef hello(name):\n    return f\"Hi {name}\"\n```\n\n| A | B |\n|---|---|\n| 1 | 2 |")


def in_language(language):
    """A page expression: the window speaks `language` (its Settings button is named in it)."""
    name = {"en": "Settings", "de": "Einstellungen"}[language]
    return f"document.querySelector(\".title-bar button[aria-label='{name}']\")"


def unreadable_texts(j, chat, what):
    found = j.js(chat, f"return ({CONTRAST_CHECK})(4.5);")
    assert found["checked"] > 5, f"{what}: only {found['checked']} texts were found"
    return [f"{what}: \"{f['text']}\" at {f['where']}: " + (f.get("unreadable") or f"{f['fg']} on {f['bg']} = {f['ratio']}")
            for f in found["findings"]]


def window_offset(j, chat):
    """Where the page's origin lies inside the toplevel X window that `shot` photographs."""
    w = j.windows()[chat]
    out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", str(w["xid"])], env=j.env,
                         capture_output=True, text=True, check=True).stdout
    geometry = dict(line.split("=", 1) for line in out.split())
    return w["x"] - int(geometry["X"]), w["y"] - int(geometry["Y"])


def unpainted_selects(j, chat, what):
    """Drop-down boxes whose pixels are not their computed background (a toolkit-painted box)."""
    boxes = j.js(chat, """
      // The boxes in view, where nothing lies over them.
      const inView = (s) => {
        const r = s.getBoundingClientRect();
        return s.checkVisibility() && document.elementFromPoint(r.left + 4, r.top + r.height / 2) === s;
      };
      return [...document.querySelectorAll('select')].filter(inView).map((s) => {
        const r = s.getBoundingClientRect();
        const bg = getComputedStyle(s).backgroundColor.match(/[\\d.]+/g).map(Number);
        return {name: s.getAttribute('aria-label'), x: r.left + 4, y: r.top + r.height / 2, bg, scale: devicePixelRatio};
      });""")
    if not boxes:
        return []
    width, _, rgb = j.painted(chat)
    dx, dy = window_offset(j, chat)
    wrong = []
    for box in boxes:
        x, y = dx + round(box["x"] * box["scale"]), dy + round(box["y"] * box["scale"])
        pixel = rgb[(y * width + x) * 3:(y * width + x) * 3 + 3]
        if max(abs(pixel[i] - box["bg"][i]) for i in range(3)) > 12:
            wrong.append(f"{what}: the drop-down '{box['name']}' is painted {bytes(pixel).hex()} "
                         f"on a background of {bytes(round(c) for c in box['bg'][:3]).hex()}")
    return wrong


def overflowing_rows(j, chat, what):
    """Controls of the shown settings section that stand past their card's edge, and key boxes
    whose text runs onto a second line."""
    found = j.js(chat, """
      const section = document.querySelector('.settings-section:not([hidden])');
      const problems = [];
      const name = (e) => e.getAttribute('aria-label') || e.textContent.trim() || e.tagName;
      for (const card of section.querySelectorAll('.settings-card')) {
        const box = card.getBoundingClientRect();
        for (const control of card.querySelectorAll('button, input, select, textarea')) {
          const r = control.getBoundingClientRect();
          if (!control.checkVisibility() || r.width === 0) continue;
          if (r.left < box.left - 0.5 || r.right > box.right + 0.5) {
            problems.push(`"${name(control)}" spans ${Math.round(r.left)}..${Math.round(r.right)} in a card of ${Math.round(box.left)}..${Math.round(box.right)}`);
          }
        }
      }
      for (const key of section.querySelectorAll('.shortcut-recorder-button')) {
        const text = document.createRange();
        text.selectNodeContents(key);
        const lines = new Set([...text.getClientRects()].map((r) => Math.round(r.top))).size;
        if (lines > 1) problems.push(`the key box "${key.textContent.trim()}" of "${name(key)}" runs onto ${lines} lines`);
      }
      return problems;""")
    return [f"{what}: {p}" for p in found]


def journey(j):
    j.provider.always(answer=ANSWER)
    write_provider_settings(j, theme="dark", language="en")
    j.start()
    chat = j.visible_chat()
    j.wait(chat, "document.documentElement.dataset.theme === 'dark' && document.querySelector('.composer')", "the dark chat")

    j.type_into(chat, "textarea.composer-input", "Show me a script")
    j.key("Return")
    j.wait(chat, "document.querySelector('.message.assistant:not([data-live]) .action-row')", "the answer")
    j.type_into(chat, "textarea.composer-input", "typed, not sent")

    problems = []
    combinations = [("dark", "en"), ("light", "en"), ("light", "de"), ("dark", "de")]
    for step, (theme, language) in enumerate(combinations):
        tag = f"{theme}-{language}"
        j.wait(chat, f"document.documentElement.dataset.theme === '{theme}' && {in_language(language)}", f"the {tag} chat")
        j.shot(f"chat {tag}", chat)
        problems += unreadable_texts(j, chat, f"chat {tag}")

        j.click(chat, ".title-bar button[aria-label='History'], .title-bar button[aria-label='Verlauf']")
        j.wait(chat, "document.querySelector('[data-panel=history] .history-row')", "the history with the chat")
        j.shot(f"history {tag}", chat)
        problems += unreadable_texts(j, chat, f"history {tag}")
        j.key("Escape")
        j.wait(chat, "!document.querySelector('[data-panel=history]')", "the history closed")

        j.click(chat, ".title-bar button[data-action='settings'], .title-bar button[aria-label='Settings'], "
                      ".title-bar button[aria-label='Einstellungen']")
        j.wait(chat, "document.querySelector('[data-panel=settings]')", "the settings")
        for section in SECTIONS:
            j.click(chat, f".settings-sidebar [data-section='{section}']")
            j.wait(chat, f"document.querySelector('[data-section-content={section}]:not([hidden])')", f"the section {section}")
            j.shot(f"settings {section} {tag}", chat)
            problems += unreadable_texts(j, chat, f"{section} {tag}")
            problems += unpainted_selects(j, chat, f"{section} {tag}")
            problems += overflowing_rows(j, chat, f"{section} {tag}")
            if section == "Appearance":
                # An open option list, for a person to look at.
                j.click(chat, "[data-section-content=Appearance] select[data-select=accent]")
                time.sleep(0.5)
                j.shot(f"accent list open {tag}")
                j.key("Escape")
                time.sleep(0.3)

        if step + 1 < len(combinations):
            next_theme, next_language = combinations[step + 1]
            j.click(chat, ".settings-sidebar [data-section='Appearance']")
            if next_theme != theme:
                label = {"en": {"light": "Light", "dark": "Dark"}, "de": {"light": "Hell", "dark": "Dunkel"}}[language][next_theme]
                j.click(chat, "[data-section-content=Appearance] .settings-segmented button", label)
                j.wait(chat, f"document.documentElement.dataset.theme === '{next_theme}'", f"the {next_theme} theme")
            if next_language != language:
                # The language through the drop-down's own list, as a person picks it.
                j.choose(chat, "[data-section-content=Appearance] select[data-select=language]",
                         {"en": "English", "de": "Deutsch"}[next_language])
                j.wait(chat, in_language(next_language), f"the language {next_language}")
        j.key("Escape")
        j.wait(chat, "!document.querySelector('[data-panel=settings]')", "the settings closed")

    assert not problems, f"{len(problems)} unreadable texts or boxes:\n  " + "\n  ".join(problems)
