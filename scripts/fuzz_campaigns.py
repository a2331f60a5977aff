#!/usr/bin/env python3
"""Fuzzing campaigns over every target in tests/fuzz, in the instrumented build (build-fuzz).

    scripts/fuzz_campaigns.py [--seconds S] [--cores 0,1,...] [--no-build] [NAME ...]

Each target first replays its corpus in the repository, then runs a campaign of S seconds seeded
by it, one target per core at a time. What a campaign covers anew goes to
build-fuzz/fuzz-out/corpus/NAME; a finding (sanitizer report, failed check, crash, timeout) to
build-fuzz/fuzz-out/findings/NAME, to be kept in tests/fuzz/corpus/NAME once fixed. Every
campaign adds a line to build-fuzz/fuzz-out/ledger.tsv, so the hours add up over runs.
Ends with "fuzz-campaigns: N passed, N failed" (a target with a finding fails).
"""
import argparse
import os
import re
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
BUILD = ROOT / "build-fuzz"
FUZZ_SOURCE = ROOT / "tests" / "fuzz"


def build() -> None:
    if not (BUILD / "build.ninja").exists():
        subprocess.run(["cmake", "-S", str(ROOT), "-B", str(BUILD), "-G", "Ninja",
                        "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DRUVA_FUZZ=ON"], check=True,
                       stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", str(BUILD), "--target", "fuzz"], check=True)


def targets(names: list[str]) -> list[str]:
    found = sorted(p.name[len("fuzz_"):] for p in (BUILD / "tests" / "fuzz").glob("fuzz_*")
                   if p.is_file() and os.access(p, os.X_OK))
    if names:
        missing = [n for n in names if n not in found]
        if missing:
            sys.exit(f"fuzz-campaigns: no such target: {', '.join(missing)}")
        return names
    return found


def run_target(name: str, seconds: float, core: str, out: Path, seed: int) -> dict:
    binary = BUILD / "tests" / "fuzz" / f"fuzz_{name}"
    seeds = FUZZ_SOURCE / "corpus" / name
    findings = out / "findings" / name
    findings.mkdir(parents=True, exist_ok=True)
    before = set(findings.iterdir())
    log = out / "logs" / f"{name}.log"
    log.parent.mkdir(parents=True, exist_ok=True)
    command = ["taskset", "-c", core, "nice", str(binary), f"-campaign={seconds}",
               f"-corpus={out / 'corpus' / name}", f"-findings={findings}", f"-seed={seed}", str(seeds)]
    dictionary = FUZZ_SOURCE / "dict" / f"{name}.dict"
    if dictionary.exists():
        command.insert(5, f"-dict={dictionary}")
    # The corpus in the repository first: a finding kept there must not fail again.
    replay = subprocess.run(["taskset", "-c", core, str(binary), str(seeds)], capture_output=True, text=True)
    started = time.monotonic()
    with open(log, "w") as stream:
        stream.write(replay.stdout + replay.stderr)
        stream.flush()
        result = subprocess.run(command, stdout=stream, stderr=subprocess.STDOUT) if replay.returncode == 0 else replay
    text = log.read_text(errors="replace")
    done = re.search(r"done: (\d+) s, (\d+) execs, corpus (\d+) \((\d+) new\), features (\d+)", text)
    return {
        "name": name,
        "seconds": time.monotonic() - started,
        "execs": int(done.group(2)) if done else sum(int(m) for m in re.findall(r"(\d+) execs", text)[-1:]),
        "corpus": int(done.group(3)) if done else 0,
        "features": int(done.group(5)) if done else 0,
        "findings": sorted(str(p) for p in set(findings.iterdir()) - before),
        "ok": result.returncode == 0 and replay.returncode == 0,
        "log": str(log),
        "seed": seed,
    }


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=float, default=600)
    parser.add_argument("--cores", default=",".join(str(c) for c in sorted(os.sched_getaffinity(0))))
    parser.add_argument("--no-build", action="store_true")
    parser.add_argument("--seed", type=int, default=int(time.time()))
    parser.add_argument("names", nargs="*")
    args = parser.parse_args()
    if not args.no_build:
        build()
    out = BUILD / "fuzz-out"
    out.mkdir(parents=True, exist_ok=True)
    cores = args.cores.split(",")
    names = targets(args.names)
    print(f"fuzz-campaigns: {len(names)} targets, {args.seconds:.0f} s each, cores {args.cores}", flush=True)
    free = list(cores)

    def job(index_name):
        index, name = index_name
        core = free.pop()
        try:
            return run_target(name, args.seconds, core, out, args.seed + index)
        finally:
            free.append(core)

    passed = failed = 0
    with ThreadPoolExecutor(max_workers=len(cores)) as pool, open(out / "ledger.tsv", "a") as ledger:
        for r in pool.map(job, enumerate(names)):
            status = "ok" if r["ok"] else "FINDING"
            print(f"{r['name']:28} {status:8} {r['seconds']:7.0f} s {r['execs']:>11,} execs "
                  f"corpus {r['corpus']:6} features {r['features']:7} seed {r['seed']}", flush=True)
            for f in r["findings"]:
                print(f"    finding: {f}")
            if not r["ok"]:
                print(f"    log: {r['log']}")
            ledger.write(f"{time.strftime('%Y-%m-%dT%H:%M:%S')}\t{r['name']}\t{r['seconds']:.0f}\t{r['execs']}"
                         f"\t{len(r['findings'])}\t{r['seed']}\n")
            passed += r["ok"]
            failed += not r["ok"]
    print(f"fuzz-campaigns: {passed} passed, {failed} failed")
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
