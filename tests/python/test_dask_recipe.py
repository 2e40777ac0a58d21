"""The README's Dask recipe on a local cluster of two workers: every output
has the tool's samples, and a file that fails is reported while the others
are rendered."""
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

    failures = dask_batch.run(str(inputs), str(outputs), {"threshold": -24.0, "ratio": 4.0, "knee": 6.0})

    assert [pathlib.Path(source).name for source, _ in failures] == ["broken.wav"]
    for i in range(3):
        expected = tmp_path / f"tool{i}.wav"
        subprocess.run([TOOL, "render", str(inputs / f"take{i}.wav"), str(expected), "--subtype", "float", "--quiet",
                        "--threshold", "-24", "--ratio", "4", "--knee", "6"], check=True)
        ours, rate = soundfile.read(outputs / f"take{i}.wav", dtype="float32")
        theirs, tool_rate = soundfile.read(expected, dtype="float32")
        assert rate == tool_rate and np.array_equal(ours, theirs), f"take{i}"
