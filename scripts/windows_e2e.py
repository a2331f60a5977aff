#!/usr/bin/env python3
"""Runs the Windows end-to-end tests: every test_* function of tests/windows/e2e/test_*.py, against the
Windows build's program (build-windows/src/ruva-di.exe) under Wine, beside Wine's own applications.

Usage: scripts/windows_e2e.py [--build DIR] [--out DIR] [--repeat N] [name-part ...]

One X display, Wine prefix and wineserver serve the whole run; each case gets a fresh program and
profile. A case passes when it returns; it fails with the reason it raised. A case may return a dict
of timings in seconds and of notes, which are printed. Screenshots of every step and each program's log go to
--out/<case>/ (default build-windows/windows-e2e). Ends with "windows-e2e: N passed, N failed".
"""
import argparse
import importlib.util
import os
import shutil
import sys
import time
import traceback
from pathlib import Path

sys.dont_write_bytecode = True  # no __pycache__ folders left in the source tree

ROOT = Path(__file__).resolve().parent.parent
CASES = ROOT / "tests" / "windows" / "e2e"
sys.path.insert(0, str(CASES))


def load_cases(parts):
    cases = []
    for path in sorted(CASES.glob("test_*.py")):
        spec = importlib.util.spec_from_file_location(path.stem, path)
        module = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(module)
        for name, function in vars(module).items():
            if name.startswith("test_") and callable(function) and (not parts or any(p in name for p in parts)):
                cases.append((f"{path.stem}.{name}", function))
    return cases


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=str(ROOT / "build-windows"))
    parser.add_argument("--out", default=None)
    parser.add_argument("--repeat", type=int, default=1, help="run the cases this many times in a row")
    parser.add_argument("parts", nargs="*", help="run only the cases whose name holds one of these")
    options = parser.parse_args()
    out = Path(options.out or Path(options.build) / "windows-e2e").resolve()
    cases = load_cases(options.parts)
    if not cases:
        print("windows-e2e: no cases found")
        print("windows-e2e: 0 passed, 1 failed")
        return 1

    from harness import Desktop  # noqa: E402  (after the path is set)

    # A run's folders only: the pictures of an earlier run would pass for this one's.
    for old in list(out.glob("test_*")) + [out / "wine.log"]:
        if old.is_dir():
            shutil.rmtree(old)
        elif old.exists():
            old.unlink()

    passed = failed = 0
    started = time.monotonic()
    try:
        desk = Desktop(options.build, out)
    except Exception:
        traceback.print_exc()
        print("windows-e2e: the Wine desktop could not be set up")
        print(f"windows-e2e: 0 passed, {len(cases) * options.repeat} failed")
        return 1
    print(f"windows-e2e: Wine desktop ready in {time.monotonic() - started:.1f} s (display {desk.display}); "
          f"load average {os.getloadavg()[0]:.2f}")
    try:
        for round_number in range(1, options.repeat + 1):
            for name, case in cases:
                folder = name if options.repeat == 1 else f"{name}.{round_number}"
                desk.begin_case(folder)
                began = time.monotonic()
                error = None
                try:
                    timings = case(desk) or {}
                except Exception as raised:
                    error, timings = raised, {}
                    try:
                        desk.shot("failure")
                    except Exception:
                        pass  # the failure is reported either way
                try:
                    desk.end_case()
                except Exception as raised:
                    error = error or raised
                took = time.monotonic() - began
                if error:
                    failed += 1
                    print(f"FAILED {name} ({took:.1f} s): {error}")
                    if not isinstance(error, AssertionError):
                        traceback.print_exception(error)
                    print(f"  screenshots and the program's log: {desk.case_dir}")
                else:
                    passed += 1
                    figures = [f"{what} {value * 1000:.0f} ms" for what, value in timings.items() if isinstance(value, float)]
                    print(f"passed {name} ({took:.1f} s)" + (f": {', '.join(figures)}" if figures else ""))
                    for what, value in timings.items():
                        if not isinstance(value, float):
                            print(f"  {what}: {value}")
    finally:
        desk.close()
    print(f"windows-e2e: whole run {time.monotonic() - started:.1f} s, screenshots in {out}; "
          f"load average {os.getloadavg()[0]:.2f}")
    print(f"windows-e2e: {passed} passed, {failed} failed")
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
