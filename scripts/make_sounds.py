#!/usr/bin/env python3
"""Synthesises the six feedback sounds of the "water" and "clean" styles and writes them to sounds/.

Every file is a WAV of 2 channels, 48,000 samples per second and 16 bits per sample: a "fmt "
chunk of 16 bytes, a "LIST" INFO chunk of 82 bytes (a name and the generator) and the "data"
chunk. The lengths are fixed, so each file has an exact byte size:

    water: start 0.44 s, success 0.56 s, failure 0.32 s
    clean: start 0.40 s, success 0.76 s, failure 0.52 s

"water" sounds are droplets: a sine whose pitch glides up quickly and dies away. "clean"
sounds are soft bell-like tones (a fundamental with a quiet octave). Everything starts and ends
with a short fade, stays well below full scale, and is panned a little so the two channels
differ. Only arithmetic goes into a sample, so a run writes the same bytes every time:
`--check` compares a fresh synthesis with the committed files.

    python3 scripts/make_sounds.py            # writes sounds/
    python3 scripts/make_sounds.py --check    # exits 1 when sounds/ differs from a fresh synthesis
"""
import argparse
import math
import struct
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
RATE = 48_000
LIST_SIZE = 82


def droplet(t, start, freq, glide, decay):
    """One water drop starting at `start` seconds: a rising sine with an exponential decay."""
    if t < start:
        return 0.0
    u = t - start
    # Phase of a frequency rising from freq to freq * (1 + glide) with a 25 ms time constant.
    tau = 0.025
    phase = 2 * math.pi * freq * (u + glide * (u - tau * (1 - math.exp(-u / tau))))
    attack = min(1.0, u / 0.003)
    return math.sin(phase) * attack * math.exp(-u / decay)


def bell(t, start, freq, decay):
    """One soft bell strike starting at `start` seconds."""
    if t < start:
        return 0.0
    u = t - start
    attack = min(1.0, u / 0.006)
    body = math.sin(2 * math.pi * freq * u) + 0.25 * math.sin(2 * math.pi * 2 * freq * u)
    return body * attack * math.exp(-u / decay) / 1.25


SOUNDS = {
    # name: (seconds, level, pan (-1 left .. 1 right), voice of t)
    "water-start": (0.44, 0.30, -0.15, lambda t: droplet(t, 0.0, 620, 0.6, 0.07)
                    + 0.6 * droplet(t, 0.12, 830, 0.5, 0.06)),
    "water-success": (0.56, 0.30, 0.15, lambda t: droplet(t, 0.0, 700, 0.5, 0.06)
                      + 0.8 * droplet(t, 0.10, 940, 0.5, 0.06) + 0.6 * droplet(t, 0.22, 1180, 0.4, 0.08)),
    "water-failure": (0.32, 0.30, 0.0, lambda t: droplet(t, 0.0, 420, -0.3, 0.06)
                      + 0.7 * droplet(t, 0.11, 330, -0.3, 0.06)),
    "clean-start": (0.40, 0.25, -0.1, lambda t: bell(t, 0.0, 784, 0.09)),
    "clean-success": (0.76, 0.25, 0.1, lambda t: bell(t, 0.0, 659, 0.10) + 0.8 * bell(t, 0.12, 988, 0.16)),
    "clean-failure": (0.52, 0.25, 0.0, lambda t: bell(t, 0.0, 392, 0.10) + 0.8 * bell(t, 0.16, 330, 0.12)),
}


def chunk(ident, data):
    assert len(data) % 2 == 0
    return ident + struct.pack("<I", len(data)) + data


def info_chunk(name):
    inam = name.encode("ascii").ljust(24, b"\0")
    isft = b"Ruva DI make_sounds.py".ljust(38, b"\0")
    body = b"INFO" + chunk(b"INAM", inam) + chunk(b"ISFT", isft)
    assert len(body) == LIST_SIZE
    return chunk(b"LIST", body)


def synthesise(name):
    seconds, level, pan, voice = SOUNDS[name]
    frames = round(seconds * RATE)
    fade = int(0.004 * RATE)
    left_gain, right_gain = level * (1 - max(pan, 0)), level * (1 + min(pan, 0))
    out = bytearray()
    for i in range(frames):
        t = i / RATE
        edge = min(1.0, i / fade, (frames - 1 - i) / fade)
        value = voice(t) * edge
        for gain in (left_gain, right_gain):
            sample = max(-32768, min(32767, round(value * gain * 32767)))
            out += struct.pack("<h", sample)
    fmt = struct.pack("<HHIIHH", 1, 2, RATE, RATE * 4, 4, 16)
    body = b"WAVE" + chunk(b"fmt ", fmt) + info_chunk(name) + chunk(b"data", bytes(out))
    return b"RIFF" + struct.pack("<I", len(body)) + body


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--check", action="store_true", help="compare with the committed files")
    args = parser.parse_args()
    folder = ROOT / "sounds"
    folder.mkdir(exist_ok=True)
    stale = []
    for name in SOUNDS:
        data = synthesise(name)
        path = folder / f"{name}.wav"
        if args.check:
            if not path.exists() or path.read_bytes() != data:
                stale.append(path.name)
        else:
            path.write_bytes(data)
            print(f"{path.relative_to(ROOT)}: {len(data)} bytes")
    if stale:
        print("differs from a fresh synthesis: " + ", ".join(stale), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
