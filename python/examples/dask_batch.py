#!/usr/bin/env python3
"""Renders a folder of audio files through Sorvex on a Dask cluster, one task a file.

    python3 dask_batch.py IN_DIR OUT_DIR [--scheduler tcp://HOST:8786] [--workers 2] [CONTROL VALUE ...]

CONTROL VALUE pairs are Sorvex's controls as the sorvex module takes them
(threshold -20 ratio 4 knee 6 ...). Without --scheduler a local cluster of
--workers processes runs the tasks; with it, the workers of that scheduler
(every machine with the sorvex module) do, and the same code spreads the
folder over them. Each output is a float WAV of the same name, with the
samples `sorvex render IN OUT --subtype float` gives, written under a
temporary name and renamed when complete. As the tool does, a damaged input
(cut short, or holding samples that are infinite or not a number) fails
with the reason; a file that fails is reported and the others go on, and
the exit status is then 1. Outputs that would replace an input or each
other (song.wav beside song.flac) are refused before anything is written.
"""
import argparse
import pathlib
import sys


def damage(source, audio):
    """Why the file counts as damaged, as the tool reads it, or None."""
    import numpy as np
    import soundfile

    # libsndfile shortens a length that runs past the end of the file, and
    # says so in its log ("data : N (should be M)").
    for line in soundfile.info(source).extra_info.splitlines():
        if "(should be" in line and not line.startswith(("RIFF", "FORM", "RF64")):
            return "the file is cut short or damaged: " + line.strip()
    bad = int(np.count_nonzero(~np.isfinite(audio)))
    if bad:
        return f"{bad} samples are infinite or not a number"
    return None


def render(source, target, controls):
    """One file, on a worker: its path and None, or the reason it failed."""
    import os
    import tempfile

    import soundfile
    import sorvex

    try:
        audio, rate = soundfile.read(source, dtype="float32", always_2d=True)
        if audio.shape[1] > 2:
            raise ValueError(f"{audio.shape[1]} channels: Sorvex takes mono or stereo")
        why = damage(source, audio)
        if why:
            raise ValueError(why)
        out = sorvex.process(audio, rate, channels_first=False, **controls)
        # Under a temporary name in the output's folder, renamed when whole.
        folder, name = os.path.split(target)
        handle, temporary = tempfile.mkstemp(prefix=f".{name}.", dir=folder or ".")
        os.close(handle)
        try:
            soundfile.write(temporary, out, rate, subtype="FLOAT", format="WAV")
            # The permissions the tool gives (0644 under umask 022), not mkstemp's 0600.
            mask = os.umask(0)
            os.umask(mask)
            os.chmod(temporary, 0o666 & ~mask)
            os.replace(temporary, target)
        except BaseException:
            os.unlink(temporary)
            raise
        return source, None
    except Exception as error:  # reported per file; the batch goes on
        return source, f"{type(error).__name__}: {error}"


def plan(in_dir, out_dir):
    """The inputs and their outputs; SystemExit when an output would replace
    an input or another output."""
    # As a batch of the tool takes them: audio files, hidden ones left out.
    sources = sorted(str(p) for p in pathlib.Path(in_dir).iterdir()
                     if p.is_file() and not p.name.startswith(".")
                     and p.suffix.lower() in {".wav", ".flac", ".aiff", ".aif", ".ogg"})
    out = pathlib.Path(out_dir)
    targets = [str(out / (pathlib.Path(s).stem + ".wav")) for s in sources]
    inputs = {pathlib.Path(s).resolve() for s in sources}
    seen = {}
    for source, target in zip(sources, targets):
        resolved = pathlib.Path(target).resolve()
        if resolved in inputs:
            raise SystemExit(f"dask_batch: the output {target} is one of the inputs; choose another output folder")
        if resolved in seen:
            raise SystemExit(f"dask_batch: {seen[resolved]} and {source} would both be written to {target}")
        seen[resolved] = source
    return sources, targets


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


def frames_of(source):
    """A file's frames as its header says, or 0 when it cannot be read."""
    import soundfile

    try:
        return soundfile.info(source).frames
    except Exception:  # a broken file: its task reports why
        return 0


def run(in_dir, out_dir, controls, scheduler=None, workers=2, progress=None):
    """Renders every audio file of in_dir into out_dir; returns the failures.

    progress, when given, is called with (frames done, frames in all) of the
    whole batch as files finish, at most ten times a second, and at the end."""
    import time

    from distributed import Client, LocalCluster, as_completed

    sources, targets = plan(in_dir, out_dir)
    pathlib.Path(out_dir).mkdir(parents=True, exist_ok=True)
    frames = {source: frames_of(source) for source in sources} if progress else {}
    total, done, last = sum(frames.values()), 0, 0.0
    cluster = None if scheduler else LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                                  dashboard_address=None)
    with Client(scheduler or cluster) as client:
        futures = client.map(render, sources, targets, controls=controls, pure=False)
        if progress:
            for finished in as_completed(futures):
                done += frames[finished.result()[0]]
                if done == total or time.monotonic() - last >= 0.1:
                    last = time.monotonic()
                    progress(done, total)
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
