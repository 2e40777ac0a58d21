#!/usr/bin/env python3
"""Renders a folder of audio files through Sorvex on a Dask cluster, one task a file.

    python3 dask_batch.py IN_DIR OUT_DIR [--scheduler tcp://HOST:8786] [--workers 2] [CONTROL VALUE ...]

CONTROL VALUE pairs are Sorvex's controls as the sorvex module takes them
(threshold -20 ratio 4 knee 6 ...). Without --scheduler a local cluster of
--workers processes runs the tasks; with it, the workers of that scheduler
(every machine with the sorvex module) do, and the same code spreads the
folder over them. Each output is a float WAV of the same name, with the
samples `sorvex render IN OUT --subtype float` gives. A file that fails is
reported and the others go on; the exit status is then 1.
"""
import argparse
import pathlib
import sys


def render(source, target, controls):
    """One file, on a worker: its path and None, or the reason it failed."""
    import soundfile
    import sorvex

    try:
        audio, rate = soundfile.read(source, dtype="float32", always_2d=True)
        if audio.shape[1] > 2:
            raise ValueError(f"{audio.shape[1]} channels: Sorvex takes mono or stereo")
        out = sorvex.process(audio, rate, channels_first=False, **controls)
        soundfile.write(target, out, rate, subtype="FLOAT")
        return source, None
    except Exception as error:  # reported per file; the batch goes on
        return source, f"{type(error).__name__}: {error}"


def controls_from(pairs):
    if len(pairs) % 2:
        raise SystemExit("controls come in pairs: NAME VALUE")
    controls = {}
    for name, value in zip(pairs[::2], pairs[1::2]):
        try:
            controls[name] = float(value)
        except ValueError:
            controls[name] = value  # "4:1", "limit", "unlinked", ...
    return controls


def run(in_dir, out_dir, controls, scheduler=None, workers=2):
    """Renders every audio file of in_dir into out_dir; returns the failures."""
    from distributed import Client, LocalCluster

    sources = sorted(str(p) for p in pathlib.Path(in_dir).iterdir()
                     if p.is_file() and p.suffix.lower() in {".wav", ".flac", ".aiff", ".aif", ".ogg"})
    out = pathlib.Path(out_dir)
    out.mkdir(parents=True, exist_ok=True)
    targets = [str(out / (pathlib.Path(s).stem + ".wav")) for s in sources]
    cluster = None if scheduler else LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                                  dashboard_address=None)
    with Client(scheduler or cluster) as client:
        futures = client.map(render, sources, targets, controls=controls, pure=False)
        results = client.gather(futures)
    if cluster:
        cluster.close()
    return [(source, error) for source, error in results if error]


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("in_dir")
    parser.add_argument("out_dir")
    parser.add_argument("--scheduler", help="a Dask scheduler's address; default: a local cluster")
    parser.add_argument("--workers", type=int, default=2, help="local worker processes (default 2)")
    args, rest = parser.parse_known_args(argv)
    failures = run(args.in_dir, args.out_dir, controls_from(rest), args.scheduler, args.workers)
    for source, error in failures:
        print(f"dask_batch: {source}: {error}", file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
