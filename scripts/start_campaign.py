#!/usr/bin/env python3
"""Many starts of the Linux program, each with a fresh profile under its own Xvfb, as the journeys start it,
counted: a start is good once its chat window shows; one whose window never shows within 30 s is a fault. A
page that loses its web process while it loads at start (WebKit ends it on its own under load) showed as such a
fault.

Usage: scripts/start_campaign.py [--starts N] [--parallel P] [--load N] [--build DIR] [--out DIR]

Runs P starts at a time until N were made; --load N keeps N processes busy meanwhile. Prints each fault with the
program's log (in --out, default build/start-campaign), then the count and the load average. Exits with 1 when
any start failed.
"""
import argparse
import os
import subprocess
import sys
import threading
from pathlib import Path

sys.dont_write_bytecode = True  # no __pycache__ folders left in the source tree

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "e2e" / "journeys"))

from harness import Journey, JourneyError  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--starts", type=int, default=200)
    parser.add_argument("--parallel", type=int, default=6)
    parser.add_argument("--load", type=int, default=0)
    parser.add_argument("--build", default=str(ROOT / "build"))
    parser.add_argument("--out", default=None)
    args = parser.parse_args()
    exe = Path(args.build) / "src" / "ruva-di"
    out = Path(args.out or Path(args.build) / "start-campaign")
    busy = [subprocess.Popen(["sh", "-c", "while :; do :; done"]) for _ in range(args.load)]
    lock = threading.Lock()
    counter = iter(range(args.starts))
    faults = []

    def starter():
        while True:
            with lock:
                n = next(counter, None)
            if n is None:
                return
            j = Journey(f"start-{n}", exe, out_dir=out)
            try:
                j.start()
                j.visible_chat()
                j.finish()
                with lock:
                    # The screenshots and log of a good start are not kept.
                    subprocess.run(["rm", "-rf", str(j.out_dir)], check=False)
            except JourneyError as e:
                j.finish()
                with lock:
                    faults.append(n)
                    print(f"start {n}: {e}\n  its log: {j.out_dir / 'program.log'}", flush=True)

    try:
        threads = [threading.Thread(target=starter) for _ in range(args.parallel)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    finally:
        for p in busy:
            p.kill()
            p.wait()
    print(f"{args.starts - len(faults)} of {args.starts} starts showed their chat window; "
          f"{len(faults)} did not; load average {os.getloadavg()[0]:.1f}")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
