#!/usr/bin/env python3
"""Runs one journey: run.py MODULE PROGRAM. The module's `journey(j)` drives a fresh Journey; its
screenshots and the program's log go to $JOURNEY_OUT/MODULE (kept for a person to look at)."""
import importlib
import sys
import traceback
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from harness import Journey  # noqa: E402


def main():
    name, exe = sys.argv[1], sys.argv[2]
    module = importlib.import_module(name)
    j = Journey(name, exe)
    try:
        module.journey(j)
    except Exception:
        traceback.print_exc()
        print(f"journey {name} failed; screenshots and the program's log: {j.out_dir}")
        return 1
    finally:
        j.finish()
    print(f"journey {name} passed ({j.steps} screenshots in {j.out_dir})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
