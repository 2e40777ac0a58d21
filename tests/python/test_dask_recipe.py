"""The README's Dask recipe on a local cluster of two workers: every output
has the tool's samples, a file that fails (a damaged one too, as the tool
refuses it) is reported while the others are rendered, and outputs that
would replace inputs or each other are refused before anything is written."""
import os
import pathlib
import subprocess
import sys

import numpy as np
import pytest

soundfile = pytest.importorskip("soundfile")
pytest.importorskip("distributed")

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "python" / "examples"))
import dask_batch  # noqa: E402

TOOL = os.environ["SORVEX_CLI"]


def test_a_folder_on_two_workers_gives_the_tools_samples(tmp_path):
    inputs, outputs = tmp_path / "in", tmp_path / "out"
    inputs.mkdir()
    rng = np.random.default_rng(4)
    for i, (rate, channels) in enumerate([(44100, 2), (48000, 1), (96000, 2)]):
        audio = (0.5 * rng.standard_normal((rate // 2, channels))).astype(np.float32)
        soundfile.write(inputs / f"take{i}.wav", audio, rate, subtype="PCM_24")
    (inputs / "broken.wav").write_bytes(b"RIFF not really")
    whole = (inputs / "take0.wav").read_bytes()
    (inputs / "cut.wav").write_bytes(whole[:len(whole) // 3])
    odd = np.zeros((1000, 2), np.float32)
    odd[10, 0] = np.inf
    soundfile.write(inputs / "odd.wav", odd, 44100, subtype="FLOAT")
    soundfile.write(inputs / ".hidden.wav", odd[:10] * 0, 44100, subtype="FLOAT")  # skipped, as a batch skips it

    old_mask = os.umask(0o022)
    try:
        calls = []
        failures = dask_batch.run(str(inputs), str(outputs), {"threshold": -24.0, "ratio": 4.0, "knee": 6.0},
                                  progress=lambda done, total: calls.append((done, total)))
    finally:
        os.umask(old_mask)

    assert calls and calls[-1][0] == calls[-1][1] > 0, "the last call reports every frame"
    reasons = {pathlib.Path(source).name: error for source, error in failures}
    assert sorted(reasons) == ["broken.wav", "cut.wav", "odd.wav"]
    assert "cut short" in reasons["cut.wav"] and "infinite or not a number" in reasons["odd.wav"]
    assert sorted(p.name for p in outputs.iterdir()) == ["take0.wav", "take1.wav", "take2.wav"], "nothing else"
    assert {oct(p.stat().st_mode & 0o777) for p in outputs.iterdir()} == {"0o644"}, "the tool's permissions"
    subprocess.run([TOOL, "render", str(inputs / "cut.wav"), str(tmp_path / "x.wav"), "--quiet"], check=False)
    assert not (tmp_path / "x.wav").exists(), "the tool refuses it too"
    for i in range(3):
        expected = tmp_path / f"tool{i}.wav"
        subprocess.run([TOOL, "render", str(inputs / f"take{i}.wav"), str(expected), "--subtype", "float", "--quiet",
                        "--threshold", "-24", "--ratio", "4", "--knee", "6"], check=True)
        ours, rate = soundfile.read(outputs / f"take{i}.wav", dtype="float32")
        theirs, tool_rate = soundfile.read(expected, dtype="float32")
        assert rate == tool_rate and np.array_equal(ours, theirs), f"take{i}"


def test_outputs_that_would_replace_inputs_or_each_other_are_refused_before_anything(tmp_path):
    inputs = tmp_path / "in"
    inputs.mkdir()
    audio = np.zeros((100, 2), np.float32)
    soundfile.write(inputs / "song.wav", audio, 44100, subtype="FLOAT")
    before = (inputs / "song.wav").read_bytes()
    with pytest.raises(SystemExit, match="is one of the inputs"):
        dask_batch.run(str(inputs), str(inputs), {})
    soundfile.write(inputs / "song.flac", audio, 44100)
    with pytest.raises(SystemExit, match="would both be written to"):
        dask_batch.run(str(inputs), str(tmp_path / "out"), {})
    assert not (tmp_path / "out").exists() and (inputs / "song.wav").read_bytes() == before
