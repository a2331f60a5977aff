"""J6: a 2 MB answer streamed in 8 KB deltas at full speed shows and is kept; Stop during a long,
slow stream ends it and keeps what arrived. How fast the answer shows is printed, not asserted:
bench_chat_stream holds the figure, and a timing here would fail on a loaded machine."""
import time

from chat import ask, last_turn, new_user_with_provider

LINE = "The quick brown fox jumps over the lazy dog, again and again. "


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
