"""J6: a 2 MB answer streamed in 8 KB deltas at full speed shows and is kept; Stop during a long,
slow stream ends it and keeps what arrived; a 400 KB answer of hard shapes scrolls by the wheel
into its 10,000-line code block, and a 2 MiB answer of prose to its end, each rendered where it
is seen, and the chat takes a next question. How fast the answer shows is printed, not asserted:
bench_chat_stream holds the figure, and a timing here would fail on a loaded machine."""
import json
import time

from chat import ask, last_turn, new_user_with_provider

LINE = "The quick brown fox jumps over the lazy dog, again and again. "
END = "End of the answer."


def prose(size):
    """Markdown as answers have it: headings, paragraphs with inline marks, lists, code, tables."""
    parts, length, i = [], 0, 0
    while length < size:
        words = "".join(f"Some **bold** text with `code`, a [link](https://example.org/{i}) and *emphasis*. " for _ in range(12))
        part = [f"## Section {i}", words, words, f"- first point {i}\n- second point\n- third point",
                f"```ts\nfunction step{i}(value: number): string {{\n  return 'value: ' + value * 2;\n}}\n```",
                f"| Name | Value |\n|------|------:|\n| a{i} | 1 |\n| b | 2 |"][i % 6]
        parts.append(part)
        length += len(part) + 2
        i += 1
    return "\n\n".join(parts)


def shapes():
    """About 400 KB: a 200-column table, a 50-deep list, a 20,000-character line and a 10,000-line
    code block, then prose."""
    table = ["|" + "".join(f" c{c} |" for c in range(200)), "|" + "----|" * 200]
    table += ["|" + "".join(f" {r * c} |" for c in range(200)) for r in range(40)]
    deep = [" " * (2 * d) + f"- level {d}" for d in range(50)]
    line = "".join(f"unbroken-{n}" for n in range(0, 40_000, 11))[:20_000]
    code = "\n".join(f"const v{i} = step({i});" for i in range(10_000))
    head = "\n".join(table) + "\n\n" + "\n".join(deep) + "\n\n" + line + "\n\n```ts\n" + code + "\n```\n\n"
    return head + prose(400_000 - len(head)) + "\n\n" + END


# Whether a part of the last answer in the list's view still waits as plain text, and whether the
# view shows highlighted lines of a long code block. The chunks in view are read by an
# IntersectionObserver, after the page's own frame, and only what lies in them is measured: a
# measure taken between a formatting turn and its frame makes WebKit lay out all of the turn's new
# text at once, chunks the frame skips as far from the view (seconds for 2 MiB on a busy machine),
# and a wait that measured every paragraph held up the very formatting it waited for.
IN_VIEW = """(async () => {
    const answers = document.querySelectorAll('.message.assistant');
    const answer = answers[answers.length - 1];
    const list = document.querySelector('.message-list');
    const chunks = [...answer.querySelectorAll('.answer-content > .answer-chunk')];
    const inView = await new Promise((resolve) => {
      if (chunks.length === 0) return resolve([]);
      const observer = new IntersectionObserver((entries) => {
        observer.disconnect();
        resolve(entries.filter((e) => e.isIntersecting).map((e) => e.target));
      }, {root: list});
      for (const chunk of chunks) observer.observe(chunk);
    });
    const view = list.getBoundingClientRect();
    const seen = (e) => { const r = e.getBoundingClientRect(); return r.bottom > view.top && r.top < view.bottom && r.height > 0; };
    const within = (selector) => inView.flatMap((chunk) => [...chunk.querySelectorAll(selector)]);
    return {waiting: inView.some((chunk) => chunk.hasAttribute('data-waiting')),
            plainCode: within('.code-group:not([data-highlighted])').some(seen),
            highlighted: within('.code-group[data-highlighted] .hl-keyword').some(seen),
            end: within('.answer-block p').some((p) => p.textContent.includes(%s) && seen(p))}; })()""" % json.dumps(END)


def journey(j):
    chat = new_user_with_provider(j)

    answer = (LINE * (2_000_000 // len(LINE) + 1))[:2_000_000]
    j.provider.then(answer=answer, delta=8192)
    ask(j, chat, "Write a lot.")
    # The provider writes everything within about a second; the clock runs from its last byte.
    sent = time.monotonic()
    got = last_turn(j, chat, "the 2 MB answer", timeout=40)
    shown = time.monotonic() - sent
    j.shot("2 MB answer", chat)
    length = j.js(chat, "return document.querySelector('.message.assistant:last-of-type .answer-content')"
                        "?.textContent.length ?? 0")
    assert not got["error"] and length >= 1_900_000, (got["error"], length)
    print(f"j06: the 2 MB answer showed {shown:.1f} s after it was sent")
    # The chat keeps the question at the top and shows the answer's start under it.
    assert j.js(chat, "const r = document.querySelector('.message.assistant:last-of-type .answer-content')"
                      ".getBoundingClientRect(); return r.top < innerHeight && r.bottom > 0;"), "the answer is out of view"
    stored = j.wait_stored("SELECT length(content) FROM messages WHERE role = 'assistant'",
                           lambda r: bool(r), "the 2 MB answer")
    assert stored[0][0] == len(answer), stored

    # Stop during a long, slow stream.
    j.click(chat, ".title-bar button[aria-label='New chat']")
    j.provider.then(answer=" ".join(f"w{i}" for i in range(3000)), pace=0.02)
    ask(j, chat, "Write slowly.")
    j.wait(chat, "document.querySelector('.message.assistant[data-live] .answer-content')?.textContent.includes('w20')",
           "the slow stream")
    j.click(chat, "button.send-button[data-stop=true]")
    # The stream runs for a minute; ending well inside that shows Stop ended it.
    got = last_turn(j, chat, "the stopped answer", timeout=20)
    kept = got["answer"]
    assert kept.startswith("w0 w1") and "w2999" not in kept, kept[-80:]
    time.sleep(1)
    assert j.js(chat, "return document.querySelector('.message.assistant:last-of-type .answer-content')"
                      "?.textContent.trim()") == kept, "the answer changed after Stop"
    j.shot("stopped", chat)

    # The 400 KB answer of hard shapes, scrolled by the wheel into its code block.
    j.click(chat, ".title-bar button[aria-label='New chat']")
    j.provider.then(answer=shapes(), delta=8192)
    ask(j, chat, "Show every shape.")
    last_turn(j, chat, "the 400 KB answer", timeout=60)
    j.shot("400 KB answer", chat)
    # The pointer over the middle of the list, for the wheel.
    box = j.js(chat, "const r = document.querySelector('.message-list').getBoundingClientRect();"
                     "return {x: r.left + r.width / 2, y: r.top + r.height / 2, scale: devicePixelRatio};")
    origin = j.windows()[chat]
    j.xdotool("mousemove", round(origin["x"] + box["x"] * box["scale"]), round(origin["y"] + box["y"] * box["scale"]))
    for _ in range(40):
        if j.js(chat, "return Boolean([...document.querySelectorAll('.message.assistant:last-of-type pre .code-group')].find("
                      "(g) => g.getBoundingClientRect().top < innerHeight / 2))"):
            break
        j.xdotool("click", "--repeat", 25, "--delay", 20, 5)
    shown = j.wait(chat, f"(async () => {{ const v = await {IN_VIEW}; return v.highlighted && !v.waiting && !v.plainCode ? v : null; }})()",
                   "highlighted code lines in view", timeout=30)
    assert shown["highlighted"], shown
    j.shot("400 KB answer scrolled into its code block", chat)

    # A 2 MiB answer of prose, to its end with the scroll-to-end button, then a next question.
    j.click(chat, ".title-bar button[aria-label='New chat']")
    j.provider.then(answer=prose(2 * 1024 * 1024) + "\n\n" + END, delta=8192)
    ask(j, chat, "Write a long text.")
    got = last_turn(j, chat, "the 2 MiB answer", timeout=60)
    assert got["answer"].endswith(END) and not got["error"], got["answer"][-80:]
    j.wait(chat, f"(async () => {{ const v = await {IN_VIEW}; return !v.waiting ? v : null; }})()", "the answer's start rendered")
    j.shot("2 MiB answer", chat)
    j.click(chat, "button.scroll-to-end")
    j.wait(chat, f"(async () => {{ const v = await {IN_VIEW}; return v.end && !v.waiting ? v : null; }})()", "the answer's end in view", timeout=30)
    j.shot("2 MiB answer at its end", chat)
    j.provider.then(answer="A short answer after the long one.")
    ask(j, chat, "And now briefly?")
    assert last_turn(j, chat, "the next answer")["answer"] == "A short answer after the long one."
    j.shot("next question after 2 MiB", chat)
