#!/usr/bin/env python3
"""Runs the Windows build's test binaries under Wine and counts their cases.

Usage: scripts/windows_tests.py [--build DIR] [binary ...]   (default: every tests_*.exe)

One Wine prefix per run, made quietly, under its own Xvfb when there is no display. The cases
named in tests/windows/skipped.txt are left out (each line: binary, case, and why). The conformance
suites' recorded Wine differences and the cases left to SimWin under Wine are listed and counted.
Ends with "windows-tests: N passed, N failed".
"""
import argparse
import concurrent.futures
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET

ROOT = pathlib.Path(__file__).resolve().parent.parent
SKIPPED = ROOT / "tests" / "windows" / "skipped.txt"
sys.path.insert(0, str(ROOT / "tests" / "windows"))
from wine_prefix import PrefixError, make_prefix  # noqa: E402
BINARY_TIMEOUT = 300
# The binaries that take longest under Wine (mostly waiting on it), started first so that none of
# them is left running alone at the end.
LONGEST_FIRST = ("tests_system", "tests_credentials", "tests_fw_windows", "tests_conformance_windows")


def read_skipped():
    skipped = {}
    for line in SKIPPED.read_text().splitlines() if SKIPPED.exists() else []:
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        binary, case = line.split()[:2]
        skipped.setdefault(binary, []).append(case)
    return skipped


def start_display(env):
    if env.get("DISPLAY"):
        return None
    for number in range(90, 140):
        if not pathlib.Path(f"/tmp/.X11-unix/X{number}").exists() and not pathlib.Path(f"/tmp/.X{number}-lock").exists():
            server = subprocess.Popen(["Xvfb", f":{number}", "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            for _ in range(100):
                if pathlib.Path(f"/tmp/.X11-unix/X{number}").exists():
                    env["DISPLAY"] = f":{number}"
                    return server
                if server.poll() is not None:
                    break
                subprocess.run(["sleep", "0.05"])
    sys.exit("windows-tests: no X display could be started")


def run_binary(exe, skipped, out_dir, env):
    name = exe.stem
    xml = out_dir / f"{name}.xml"
    # Wine maps the Linux root to drive Z:; a path with a bare leading slash would not reach it.
    args = ["wine", str(exe), "--gtest_output=xml:Z:" + str(xml).replace("/", "\\")]
    if skipped:
        args.append("--gtest_filter=-" + ":".join(skipped))
    log = out_dir / f"{name}.log"
    started = time.monotonic()
    with open(log, "w") as out:
        try:
            rc = subprocess.run(args, env=env, stdout=out, stderr=subprocess.STDOUT, cwd=exe.parent,
                                timeout=BINARY_TIMEOUT).returncode
        except subprocess.TimeoutExpired:
            rc = "timeout"
    seconds = time.monotonic() - started
    passed = failed = 0
    failures = []
    notes = {"wine_difference": [], "left_to_simwin": []}
    if xml.exists():
        for case in ET.parse(xml).getroot().iter("testcase"):
            for key, found in notes.items():
                value = case.get(key) or next((p.get("value") for p in case.iter("property") if p.get("name") == key), None)
                if value:
                    # Differences are a list of names; a reason for leaving a case to SimWin is one text.
                    values = value.split(",") if key == "wine_difference" else [value]
                    found.extend(f"{case.get('classname')}.{case.get('name')}: {v}" for v in values)
            if case.get("result") == "skipped" or case.get("status") == "notrun":
                continue
            failure = case.find("failure")
            if failure is not None:
                failed += 1
                # The message itself, beside the name: a busy run's log is long and its tail may not
                # reach the failing case.
                message = (failure.get("message") or failure.text or "").strip()
                failures.append(f"{case.get('classname')}.{case.get('name')}"
                                + "".join(f"\n      {line}" for line in message.splitlines()[:40]))
            else:
                passed += 1
    if rc != 0 and not failures:
        # A crash or a hang before the report was written: the binary counts as one failure.
        failed += 1
        failures.append(f"(the binary ended with {rc}; see {log})")
    return name, passed, failed, failures, log, notes, seconds


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=str(ROOT / "build-windows"))
    parser.add_argument("binaries", nargs="*")
    options = parser.parse_args()
    # Absolute: the binaries run from their own folder, and Wine reaches them through drive Z:.
    tests_dir = pathlib.Path(options.build).resolve() / "tests"
    exes = sorted(tests_dir.glob("tests_*.exe"),
                  key=lambda e: (LONGEST_FIRST.index(e.stem) if e.stem in LONGEST_FIRST else len(LONGEST_FIRST), e.stem))
    if options.binaries:
        exes = [e for e in exes if e.stem in options.binaries]
    if not exes:
        print("windows-tests: no test binaries found in", tests_dir)
        print("windows-tests: 0 passed, 1 failed")
        return 1

    env = dict(os.environ)
    work = pathlib.Path(tempfile.mkdtemp(prefix="ruva-wine-"))
    env.update(WINEPREFIX=str(work / "prefix"), WINEDEBUG="-all", WINEARCH="win64",
               WINEDLLOVERRIDES="mscoree,mshtml=")
    display = start_display(env)
    out_dir = work / "results"
    out_dir.mkdir()
    try:
        with open(work / "wine.log", "wb") as log:
            try:
                make_prefix(env, log)
            except PrefixError as error:
                print(f"windows-tests: {error}")
                print("windows-tests: 0 passed, 1 failed")
                return 1
        skipped = read_skipped()
        total_passed = total_failed = 0
        differences, left_to_simwin = [], []
        # The binaries spend most of their time waiting on Wine: two on each core, up to eight at
        # once (more cores, one on each).
        cores = len(os.sched_getaffinity(0))
        with concurrent.futures.ThreadPoolExecutor(max_workers=min(cores * 2, max(cores, 8))) as pool:
            runs = [pool.submit(run_binary, exe, skipped.get(exe.stem, []), out_dir, env) for exe in exes]
            for run in runs:
                name, passed, failed, failures, log, notes, seconds = run.result()
                differences += notes["wine_difference"]
                left_to_simwin += notes["left_to_simwin"]
                total_passed += passed
                total_failed += failed
                # The time against the limit: a binary near it is the next one to fail on a busy machine.
                print(f"windows-tests: {name}: {passed} passed, {failed} failed"
                      + (f", {len(skipped.get(name, []))} left out" if skipped.get(name) else "")
                      + f" ({seconds:.0f} of {BINARY_TIMEOUT} s)")
                for failure in failures:
                    print(f"  FAILED {failure}")
                if failures:
                    print(log.read_text(errors="replace")[-20000:])
        print(f"windows-tests: {len(differences)} Wine differences recorded")
        for difference in differences:
            print(f"  WINE {difference}")
        print(f"windows-tests: {len(left_to_simwin)} cases left to SimWin under Wine")
        for case in left_to_simwin:
            print(f"  SIMWIN {case}")
    finally:
        subprocess.run(["wineserver", "-k"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if display:
            display.terminate()
            display.wait()
        shutil.rmtree(work, ignore_errors=True)
    print(f"windows-tests: {total_passed} passed, {total_failed} failed")
    return 0 if total_failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
