"""J12: a reasoning model's thoughts show while it thinks, below the thinking step and its seconds,
before the first word of the answer; once the answer is written they fold into the summary above
it, which opens to show them again."""
from chat import ask, last_turn, write_provider_settings

REASONING = ("**Reading the question** The user asks why the sky is blue. "
             "**Planning** Scattering of short wavelengths explains it; keep it to one sentence.")
ANSWER = "Air scatters blue light more than red, so the sky looks blue."

LIVE = """(() => {
    const row = document.querySelector('[data-live-activity]');
    const live = document.querySelector('.message.assistant[data-live]');
    return {reasoning: row?.querySelector('.reasoning')?.textContent ?? '',
            chip: row?.querySelector('.activity-chip')?.textContent ?? '',
            elapsed: row?.querySelector('.activity-elapsed')?.textContent ?? '',
            answer: live?.querySelector('.answer-content')?.textContent ?? ''}; })()"""


def journey(j):
    write_provider_settings(j)
    j.start()
    chat = j.visible_chat()

    # Word by word at a reading pace: the reasoning takes some seconds before the answer starts.
    j.provider.then(reasoning=REASONING, answer=ANSWER, pace=0.3)
    ask(j, chat, "Why is the sky blue?")
    live = j.wait(chat, f"(() => {{ const s = {LIVE}; return s.reasoning.includes('Planning') ? s : null; }})()",
                  "the live reasoning")
    assert live["chip"] == "Thinking" and live["elapsed"].endswith("s") and live["answer"] == "", live
    assert "Reading the question — The user asks why the sky is blue." in live["reasoning"], live
    j.shot("reasoning before the answer", chat)

    got = last_turn(j, chat, "the answer", timeout=40)
    assert got["answer"] == ANSWER and not got["error"], got
    assert not j.js(chat, "return Boolean(document.querySelector('.reasoning, [data-live-activity]'))"), \
        "the reasoning stays open after the answer"
    j.click(chat, ".message.assistant .activity-summary")
    j.wait(chat, "document.querySelector('.message.assistant .activity-details .reasoning')"
                 "?.textContent.includes('Planning')", "the reasoning in the opened summary")
    j.shot("reasoning in the summary", chat)
