#!/usr/bin/env python3
"""What the sorvex module costs, against the engine and a compressor in NumPy.

    PYTHONPATH=build/default/python python3 bench/python_bench.py [MINUTES]

- sorvex.process on a stereo float32 array (10 minutes at 48 kHz by default),
  in ns per stereo frame, beside the same engine driven from a Processor in
  chunks and the cost of one copy of the array;
- every layout and type ((2, n), (n, 2) and Fortran-ordered; float32 and
  float64; with a key and a lookahead) against (2, n) float32;
- four threads on four arrays against one after the other (the GIL is
  released while the engine runs, so they scale with the cores);
- the same compressor written in NumPy as a user would (a vectorized level
  detector and curve, a Python loop for the attack and release), on a shorter
  excerpt, scaled per frame.
"""
import sys
import threading
import time

import numpy as np

import sorvex

RATE = 48000
SETTINGS = {"threshold": -24.0, "ratio": 4.0, "attack": 5.0, "release": 150.0}


def best_of(runs, work):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        work()
        times.append(time.perf_counter() - start)
    return min(times)


def numpy_compressor(x, rate, threshold=-24.0, ratio=4.0, attack=5.0, release=150.0):
    """A plain feed-forward RMS compressor, as a NumPy user writes one."""
    power = np.maximum(x[0] ** 2, x[1] ** 2)
    window = max(1, int(rate * 0.01))
    rms = np.sqrt(np.convolve(power, np.ones(window) / window, mode="same") + 1e-20)
    level = 20 * np.log10(rms)
    target = np.where(level > threshold, (threshold - level) * (1 - 1 / ratio), 0.0)
    fall, rise = np.exp(-1 / (rate * attack / 1000)), np.exp(-1 / (rate * release / 1000))
    gain = np.empty_like(target)
    g = 0.0
    for i, t in enumerate(target):  # the recursion: one sample at a time
        g = fall * g + (1 - fall) * t if t < g else rise * g + (1 - rise) * t
        gain[i] = g
    return x * 10 ** (gain / 20)


def main():
    minutes = float(sys.argv[1]) if len(sys.argv) > 1 else 10.0
    frames = int(minutes * 60 * RATE)
    rng = np.random.default_rng(1)
    t = np.arange(frames, dtype=np.float32) / RATE
    audio = np.stack([0.5 * np.sin(2 * np.pi * 110 * t) * (1 + np.sin(2 * np.pi * 0.3 * t)) / 2,
                      0.2 * rng.standard_normal(frames).astype(np.float32)]).astype(np.float32)
    print(f"{minutes:g} minutes of stereo float32 at {RATE} Hz: {frames} frames")

    whole = best_of(3, lambda: sorvex.process(audio, RATE, **SETTINGS))
    copy = best_of(3, lambda: audio.copy())

    def chunks():
        stream = sorvex.Processor(RATE, **SETTINGS)
        out = audio.copy()
        for start in range(0, frames, 1 << 16):
            out[:, start:start + (1 << 16)] = stream(out[:, start:start + (1 << 16)])

    chunked = best_of(3, chunks)
    per_frame = lambda seconds: seconds / frames * 1e9
    print(f"sorvex.process                 {per_frame(whole):6.2f} ns a stereo frame")
    print(f"one copy of the array          {per_frame(copy):6.2f} ns a stereo frame")
    print(f"Processor in chunks of 65536   {per_frame(chunked):6.2f} ns a stereo frame (two copies a chunk)")

    # Every layout and type, against the preferred one: (2, n) float32.
    layouts = [("(2, n) float32", audio), ("(n, 2) float32", np.ascontiguousarray(audio.T)),
               ("Fortran float32", np.asfortranarray(audio)), ("(2, n) float64", audio.astype(np.float64)),
               ("(n, 2) float64", np.ascontiguousarray(audio.T, dtype=np.float64)),
               ("Fortran float64", np.asfortranarray(audio, dtype=np.float64))]
    # Each against (2, n) float32 with the same keywords.
    preferred = {}
    for extra, keywords in (("", {}), (", key, lookahead 5 ms", {"lookahead": 5.0})):
        for name, array in layouts:
            with_key = dict(keywords, key=array) if extra else keywords
            seconds = best_of(3, lambda: sorvex.process(array, RATE, channels_first=array.shape[0] == 2,
                                                        **SETTINGS, **with_key))
            preferred.setdefault(extra, seconds)
            print(f"{name + extra:<38} {per_frame(seconds):6.2f} ns a stereo frame "
                  f"({seconds / preferred[extra]:.2f}x)")

    arrays = [audio[:, i::4].copy() for i in range(4)]
    serial = best_of(2, lambda: [sorvex.process(a, RATE, **SETTINGS) for a in arrays])

    def parallel():
        threads = [threading.Thread(target=sorvex.process, args=(a, RATE), kwargs=SETTINGS) for a in arrays]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()

    together = best_of(2, parallel)
    print(f"four arrays: one after the other {serial:.3f} s, on four threads {together:.3f} s "
          f"({serial / together:.2f} times as fast)")

    excerpt = audio[:, : RATE * 5].astype(np.float64)
    in_numpy = best_of(1, lambda: numpy_compressor(excerpt, RATE)) / excerpt.shape[1] * 1e9
    print(f"the compressor in NumPy        {in_numpy:8.1f} ns a stereo frame "
          f"({in_numpy / per_frame(whole):.0f} times sorvex.process)")


if __name__ == "__main__":
    main()
