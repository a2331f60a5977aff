#!/usr/bin/env python3
"""Double presses of text actions' chip shortcuts in Wine's notepad, many at each spacing, counted: the Windows
build's program under Wine beside notepad, as scripts/windows_e2e.py runs it, each run played and checked as the
end-to-end case test_double_presses_of_chip_shortcuts_reach_only_the_program does one.

Usage: scripts/double_press_campaign.py [--runs N] [--patterns double,during] [--spacings S,S,...]
                                        [--during-spacings S,S,...] [--shortcuts alt+4,ctrl+alt+j]
                                        [--load N] [--build DIR] [--out DIR]

Two patterns: "double", the user holds the modifiers and taps the key twice, --spacings seconds from press to press,
before the pill opens; "during", the whole shortcut pressed once, and again --during-spacings seconds after the pill
handed its answer to apply_text, while the insertion runs.

Prints, per pattern, shortcut and spacing: runs; faults, each kind counted on its own (notepad's text other than the
selection or the answer, the user's clipboard not given back format by format, the pill not handed the selection,
a second pill, notepad left in its menu, an answer apply_text called inserted that never reached notepad); and
outcomes (answer inserted, notepad unchanged, the second press answered "already running" or not answered, which
is right only within the 300 ms debounce). --load N keeps N processes busy for the whole campaign; the 1-minute load
average is printed beside each line either way. Screenshots of faulty runs go to --out (default
build-windows/double-press-campaign). Exits with 1 when any run had a fault.
"""
import argparse
import os
import subprocess
import sys
import time
import traceback
from collections import Counter
from pathlib import Path

sys.dont_write_bytecode = True  # no __pycache__ folders left in the source tree

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "windows" / "e2e"))

from harness import Desktop  # noqa: E402
from pill import ALT_DIGIT, CTRL_ALT_LETTER, double_press, press_during, start_notepad, start_program  # noqa: E402

SHORTCUTS = {s[1]: s for s in (ALT_DIGIT, CTRL_ALT_LETTER)}
FAULT_KINDS = ("text", "clipboard", "selection", "second press", "menu", "lost", "error")
PATTERNS = {"double": double_press, "during": press_during}
SHOTS_PER_BLOCK = 5


def busy_processes(count):
    return [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in range(count)]


def load():
    return f"load average {os.getloadavg()[0]:.2f}"


def run_block(desk, pattern, shortcut, spacing, runs):
    """`runs` double presses with one notepad and one program (a fresh pair after a run that raised); the
    PressRuns, with None for a run that raised."""
    results, shots = [], 0
    pad = app = None
    for number in range(1, runs + 1):
        try:
            if app is None:
                pad = start_notepad(desk)
                app = start_program(desk, [(shortcut[2], shortcut[0])])
            run = PATTERNS[pattern](desk, app, pad, shortcut, spacing)
            results.append(run)
            if run.faults() and shots < SHOTS_PER_BLOCK:
                shots += 1
                desk.shot(f"run {number} {run.outcome} fault")
        except Exception as error:
            results.append(None)
            print(f"  run {number} raised: {error}")
            if not isinstance(error, AssertionError):
                traceback.print_exception(error)
            try:
                desk.shot(f"run {number} raised")
                desk.end_case()
            except Exception as ending:
                print(f"  ending the run's programs: {ending}")
            pad = app = None
    return results


def report(pattern, shortcut, spacing, results):
    faults, outcomes = Counter(), Counter()
    for run in results:
        if run is None:
            faults["error"] += 1
            continue
        faults.update(run.faults().keys())
        outcomes[run.outcome] += 1
        outcomes[run.second] += 1
        outcomes[f"applied {run.applied}"] += 1
    fault_text = ", ".join(f"{kind} {faults[kind]}" for kind in FAULT_KINDS)
    outcome_text = ", ".join(f"{what} {outcomes[what]}" for what in ("inserted", "unchanged", "other"))
    second_text = ", ".join(f"{what} {outcomes[what]}" for what in ("already running", "not answered", "second pill"))
    applied_text = ", ".join(f"{what[len('applied '):]} {count}" for what, count in sorted(outcomes.items())
                             if what.startswith("applied "))
    print(f"{pattern:>6} {shortcut:>10} {spacing * 1000:4.0f} ms: runs {len(results)}; faults: {fault_text}; notepad: "
          f"{outcome_text}; apply_text: {applied_text}; second press: {second_text}; {load()}", flush=True)
    for run in results:
        if run is not None and run.faults():
            print(f"    {run.describe()}")
    return sum(1 for run in results if run is None or run.faults())


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=50, help="double presses per shortcut and spacing")
    parser.add_argument("--patterns", default="double,during", help=f"of {', '.join(PATTERNS)}")
    parser.add_argument("--spacings", default="0.05,0.15,0.3,0.6", help="double: seconds from press to press")
    parser.add_argument("--during-spacings", default="0.03,0.05,0.08,0.1",
                        help="during: seconds from the hand-over to apply_text to the second press")
    parser.add_argument("--shortcuts", default=",".join(SHORTCUTS), help=f"of {', '.join(SHORTCUTS)}")
    parser.add_argument("--load", type=int, default=0, help="busy processes beside the campaign")
    parser.add_argument("--build", default=str(ROOT / "build-windows"))
    parser.add_argument("--out", default=None)
    options = parser.parse_args()
    spacings = {"double": [float(s) for s in options.spacings.split(",")],
                "during": [float(s) for s in options.during_spacings.split(",")]}
    patterns = options.patterns.split(",")
    if any(p not in PATTERNS for p in patterns):
        parser.error(f"unknown pattern in {options.patterns}; known: {', '.join(PATTERNS)}")
    unknown = [s for s in options.shortcuts.split(",") if s not in SHORTCUTS]
    if unknown:
        parser.error(f"unknown shortcut(s) {', '.join(unknown)}; known: {', '.join(SHORTCUTS)}")
    shortcuts = [SHORTCUTS[s] for s in options.shortcuts.split(",")]
    out = Path(options.out or Path(options.build) / "double-press-campaign").resolve()

    busy = busy_processes(options.load)
    started = time.monotonic()
    faulty = 0
    try:
        desk = Desktop(options.build, out)
        print(f"double-press campaign: {options.runs} runs per pattern, shortcut and spacing, {options.load} busy "
              f"processes; {load()}", flush=True)
        try:
            for pattern in patterns:
                for shortcut in shortcuts:
                    for spacing in spacings[pattern]:
                        desk.begin_case(f"{pattern}-{shortcut[1]}-{spacing * 1000:.0f}ms")
                        results = run_block(desk, pattern, shortcut, spacing, options.runs)
                        desk.end_case()
                        faulty += report(pattern, shortcut[1], spacing, results)
        finally:
            desk.close()
    finally:
        for process in busy:
            process.kill()
            process.wait()
    print(f"double-press campaign: {faulty} runs with faults in {time.monotonic() - started:.0f} s; screenshots in {out}; "
          f"{load()}")
    return 1 if faulty else 0


if __name__ == "__main__":
    sys.exit(main())
