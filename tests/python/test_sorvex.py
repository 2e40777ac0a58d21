"""The sorvex Python module: the tool's samples, streams that equal whole
arrays, layouts and types kept, errors as exceptions, loudness figures."""
import json
import os
import struct
import subprocess
import threading
import time

import numpy as np
import pytest

import sorvex

TOOL = os.environ["SORVEX_CLI"]
RATE = 48000


def signal(frames=RATE, seed=1):
    rng = np.random.default_rng(seed)
    t = np.arange(frames) / RATE
    left = 0.6 * np.sin(2 * np.pi * 110 * t) * (1 + np.sin(2 * np.pi * 0.7 * t)) / 2
    right = 0.3 * rng.standard_normal(frames) * (t % 0.5 < 0.25)
    return np.stack([left, right]).astype(np.float32)


def write_wav(path, audio):
    """A float WAV of a (channels, frames) float32 array."""
    data = np.ascontiguousarray(audio.T).astype("<f4").tobytes()
    channels = audio.shape[0]
    header = b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVE"
    header += b"fmt " + struct.pack("<IHHIIHH", 16, 3, channels, RATE, RATE * 4 * channels, 4 * channels, 32)
    with open(path, "wb") as out:
        out.write(header + b"data" + struct.pack("<I", len(data)) + data)


def read_wav(path):
    """The samples of a float WAV as (channels, frames), whatever chunks it holds."""
    raw = open(path, "rb").read()
    at, channels = 12, 1
    while at < len(raw):
        kind, size = raw[at:at + 4], struct.unpack("<I", raw[at + 4:at + 8])[0]
        if kind == b"fmt ":
            channels = struct.unpack("<H", raw[at + 10:at + 12])[0]
        if kind == b"data":
            return np.frombuffer(raw[at + 8:at + 8 + size], "<f4").reshape(-1, channels).T
        at += 8 + size + (size & 1)
    raise ValueError("no data chunk")


def render(tmp_path, audio, *options):
    write_wav(tmp_path / "in.wav", audio)
    subprocess.run([TOOL, "render", str(tmp_path / "in.wav"), str(tmp_path / "out.wav"), "--quiet", "--overwrite",
                    *options], check=True)
    return read_wav(tmp_path / "out.wav")


SETTINGS = [
    ({"threshold": -24, "ratio": 4, "attack": 3, "release": 120}, ["--threshold", "-24", "--ratio", "4", "--attack", "3",
                                                                   "--release", "120"]),
    ({"threshold": -30, "ratio": "1:2", "knee": 6, "mix": 70, "lookahead": 5},
     ["--threshold", "-30", "--expand", "2", "--knee", "6", "--mix", "70", "--lookahead", "5"]),
    ({"threshold": -3, "ratio": "limit", "attack": 0, "sc_hpf": 100, "link": "unlinked"},
     ["--threshold", "-3", "--limit", "--attack", "0", "--sc-hpf", "100", "--link", "unlinked"]),
    ({"threshold": -20, "ratio": 4, "curve": "classic"}, ["--threshold", "-20", "--ratio", "4", "--curve", "classic"]),
    ({"threshold": -30, "ratio": 3, "hold": 20, "link": "mid/side"},
     ["--threshold", "-30", "--ratio", "3", "--hold", "20", "--link", "mid/side"]),
    ({"threshold": -6, "ratio": "limit", "attack": 2, "lookahead": 1.5, "detector": "true-peak"},
     ["--threshold", "-6", "--limit", "--attack", "2", "--lookahead", "1.5", "--detector", "true-peak"]),
    ({"threshold": "-95 dB", "ratio": "1:4", "attack": "0.1ms", "output": 12},
     ["--threshold", "-95dB", "--ratio", "1:4", "--attack", "0.1ms", "--output", "12"]),
]


@pytest.mark.parametrize("controls,options", SETTINGS)
def test_process_gives_the_tools_samples(tmp_path, controls, options):
    audio = signal()
    expected = render(tmp_path, audio, *options)
    assert np.array_equal(sorvex.process(audio, RATE, **controls), expected)


def test_a_key_drives_the_gain_as_the_tools_key(tmp_path):
    audio, key = signal(seed=2) * 0.2, signal(seed=3)
    write_wav(tmp_path / "key.wav", key)
    expected = render(tmp_path, audio, "--threshold", "-30", "--ratio", "6", "--key", str(tmp_path / "key.wav"))
    assert np.array_equal(sorvex.process(audio, RATE, key=key, threshold=-30, ratio=6), expected)


def test_chunks_give_the_samples_of_one_call():
    audio = signal()
    controls = {"threshold": -24, "ratio": 3, "lookahead": 2, "hold": 20, "sc_hpf": 80}
    whole = sorvex.Processor(RATE, **controls)(audio)
    stream = sorvex.Processor(RATE, **controls)
    # A chunk of one or two frames does not tell its layout: it is said.
    pieces = [stream(audio[:, start:start + size], channels_first=True) for start, size in
              zip(np.cumsum([0, 1, 511, 4000, 7, 10000]), [1, 511, 4000, 7, 10000, RATE])]
    assert np.array_equal(np.concatenate(pieces, axis=1), whole)
    assert stream.latency == 96
    assert len(stream.gain_reduction) > 0 and np.all(stream.gain_reduction >= 0)
    stream.reset()
    assert np.array_equal(stream(audio), whole), "reset: as new"


def test_layouts_and_types_come_back_as_they_went():
    audio = signal(4096)
    for array, first in [(audio, None), (audio.T.copy(), None), (audio[0], None), (audio.T.astype(np.float64), None),
                         (audio[:, ::2], None), (np.asfortranarray(audio), None), (audio[:, :2], True)]:
        out = sorvex.process(array, RATE, ratio=2, channels_first=first)
        assert out.shape == array.shape and out.dtype == array.dtype
    transposed = sorvex.process(audio.T.copy(), RATE, ratio=2)
    assert np.array_equal(transposed.T, sorvex.process(audio, RATE, ratio=2)), "(frames, 2) is (2, frames) turned"
    assert sorvex.process(np.zeros(0, np.float32), RATE).shape == (0,)


def test_controls_change_between_chunks_and_read_back_as_they_are_given():
    stream = sorvex.Processor(RATE, threshold=np.float32(-10), ratio=np.int64(4))
    stream.threshold = -40
    stream.link = "unlinked"
    assert stream.threshold == -40 and stream.link == "unlinked" and stream.ratio == 4.0
    for control, value in [("ratio", 3), ("ratio", "1:2"), ("ratio", "limit"), ("ratio", "gate"), ("ratio", 1.5),
                           ("detector", "true-peak"), ("link", "mid/side"), ("attack", 0.1), ("knee", 6),
                           ("threshold", -100)]:
        setattr(stream, control, value)
        assert getattr(stream, control) == value, control
        setattr(stream, control, getattr(stream, control))  # what is read is taken back
        assert getattr(stream, control) == value, control
    # The tool's ranges (the VST record's for these four), with its words.
    with pytest.raises(ValueError, match="attack is out of range: the plug-in takes 0 .peak detection"):
        stream.attack = 0.05
    with pytest.raises(ValueError, match="threshold is out of range: the plug-in takes -inf to 0 dB"):
        stream.threshold = 1


def test_a_stream_keeps_its_first_layout_reports_every_256_frames_and_flushes_its_tail():
    audio = signal()
    controls = {"threshold": -30, "ratio": 4, "lookahead": 3}
    whole = sorvex.process(audio, RATE, **controls)
    one = sorvex.Processor(RATE, **controls)
    one(audio)
    for sizes in [[100] * 480, [1000] * 48, [RATE], [300, 1, 2, 0, RATE - 303]]:
        stream = sorvex.Processor(RATE, **controls)
        pieces, reductions, start = [], [], 0
        for size in sizes:
            pieces.append(stream(audio[:, start:start + size]))  # (2, 1) and (2, 2) as the first chunk was
            reductions.append(stream.gain_reduction)
            start += size
        tail = stream.flush()
        assert tail.shape == (2, stream.latency) and tail.dtype == np.float32
        streamed = np.concatenate(pieces + [tail], axis=1)[:, stream.latency:]
        assert np.array_equal(streamed, whole), sizes
        reductions = np.concatenate(reductions)
        assert len(reductions) == RATE // 256, sizes
        assert np.array_equal(reductions, one.gain_reduction), sizes
    assert one.gain_reduction.max() > 3, "it compresses"


@pytest.mark.parametrize("make", [
    lambda a: a.T.copy(), lambda a: np.asfortranarray(a), lambda a: a.astype(np.float64), lambda a: a.T.astype(np.float64),
    lambda a: a[0].copy(),
])
def test_every_layout_gives_the_same_samples_with_a_key_and_a_lookahead(make):
    audio, key = signal(seed=5), signal(seed=6)
    expected = sorvex.process(audio, RATE, key=key, threshold=-30, ratio=5, lookahead=2)
    if make(audio).ndim == 1:
        expected = sorvex.process(audio[0].copy(), RATE, key=key[0].copy(), threshold=-30, ratio=5, lookahead=2)
    out = sorvex.process(make(audio), RATE, key=make(key), threshold=-30, ratio=5, lookahead=2)
    assert out.shape == make(audio).shape and out.dtype == make(audio).dtype
    turned = out.T if out.ndim == 2 and out.shape[1] == 2 else out
    assert np.array_equal(turned.astype(np.float32), expected)


def test_a_preset_by_name_gives_the_tools_samples(tmp_path):
    audio = signal()
    expected = render(tmp_path, audio, "--preset", "drum-bus", "--threshold", "-30")
    assert np.array_equal(sorvex.process(audio, RATE, preset="Drum bus", threshold=-30), expected)


@pytest.mark.parametrize("call,error,words", [
    (lambda a: sorvex.process(a, RATE, threshold=3), ValueError, "threshold is out of range"),
    (lambda a: sorvex.process(a, RATE, ratio=0.5), ValueError, "N:1 needs N of 1 or more"),
    (lambda a: sorvex.process(a, RATE, ratio="sideways"), ValueError, "ratio cannot be 'sideways'"),
    (lambda a: sorvex.process(a, RATE, loudness=3), TypeError, "no control named 'loudness'"),
    (lambda a: sorvex.process(a, RATE, curve="modern"), ValueError, "curve must be"),
    (lambda a: sorvex.process(a, RATE, knee=6, curve="classic"), ValueError, "works with the precise curve"),
    (lambda a: sorvex.process(a.astype(np.int16), RATE), TypeError, "float32 or float64"),
    (lambda a: sorvex.process(np.zeros((3, 100), np.float32), RATE), ValueError, "mono or stereo"),
    (lambda a: sorvex.process(np.zeros((2, 2, 2), np.float32), RATE), ValueError, "one or two dimensions"),
    (lambda a: sorvex.process(np.zeros((2, 2), np.float32), RATE), ValueError, "channels_first"),
    (lambda a: sorvex.process(a, 0), ValueError, "sample_rate"),
    (lambda a: sorvex.process(a, RATE, key=a[:, :10]), ValueError, "as many frames"),
    (lambda a: sorvex.process(a, RATE, threshold=[1, 2]), TypeError, "threshold needs a number or a text, not list"),
    (lambda a: sorvex.process(a, RATE, preset="loud"), ValueError, "preset must be one of vocal-leveling"),
    (lambda a: sorvex.process(list(range(100000)), RATE), TypeError, "^audio must be float32 or float64, not int64 "),
    (lambda a: sorvex.process(a.astype(np.int16), RATE), TypeError, r"not int16 \(.*astype\('float32'\) / 32768"),
    (lambda a: sorvex.process(a), TypeError, "^sample_rate is missing"),
    (lambda a: sorvex.process(a, "44100"), TypeError, "^sample_rate must be a number of Hz, not str$"),
    (lambda a: sorvex.process(a, [44100]), TypeError, "^sample_rate must be a number of Hz, not list$"),
    (lambda a: sorvex.Processor(), TypeError, "^sample_rate is missing"),
    (lambda a: sorvex.analyze(a, None), TypeError, "^sample_rate is missing"),
    (lambda a: sorvex.process(a, RATE, detector="rmss"), ValueError, r"detector cannot be 'rmss' \(rms, peak, true-peak\)"),
    (lambda a: sorvex.process("file.wav", RATE), TypeError, "^audio must be an array of samples, not a text"),
])
def test_errors_are_exceptions_with_the_reason(call, error, words):
    with pytest.raises(error, match=words):
        call(signal(1000))


def test_progress_hears_how_far_at_most_ten_times_a_second_and_all_at_the_end():
    audio = signal(200000)
    calls = []
    out = sorvex.process(audio, RATE, progress=lambda done, total: calls.append((time.monotonic(), done, total)))
    assert calls[-1][1:] == (out.shape[-1], out.shape[-1])
    assert all(0 <= done <= total for _, done, total in calls)
    assert all(b[0] - a[0] >= 0.09 for a, b in zip(calls[:-2], calls[1:-1]))
    with pytest.raises(TypeError, match="^progress must be a function"):
        sorvex.process(audio, RATE, progress=3)


def test_a_stream_keeps_its_layout_or_says_so():
    stream = sorvex.Processor(RATE, channels_first=False)
    out = stream(np.zeros((2, 2), np.float32))  # the layout given, not guessed
    assert out.shape == (2, 2)
    stream = sorvex.Processor(RATE)
    stream(np.zeros((2, 100), np.float32))
    with pytest.raises(ValueError, match=r"^audio has shape \(100, 2\) but the stream is \(channels, frames\)"):
        stream(np.zeros((100, 2), np.float32))


def test_samples_that_are_not_finite_do_not_break_it():
    audio = signal(20000)
    audio[0, 100] = np.nan
    audio[1, 200] = np.inf
    out = sorvex.process(audio, RATE, threshold=-20, ratio=4)
    assert np.all(np.isfinite(out[:, 10000:])), "finite again once they have passed"


def test_analyze_gives_the_tools_figures(tmp_path):
    audio = signal()
    write_wav(tmp_path / "a.wav", audio)
    tool = json.loads(subprocess.run([TOOL, "analyze", str(tmp_path / "a.wav"), "--json"], check=True,
                                     capture_output=True, text=True).stdout)
    ours = sorvex.analyze(audio, RATE)
    for figure, theirs in [("integrated_lufs", "integrated_lufs"), ("true_peak_dbtp", "true_peak_dbtp"),
                           ("loudness_range_lu", "loudness_range_lu"), ("sample_peak_dbfs", "peak_dbfs"),
                           ("rms_dbfs", "rms_dbfs")]:
        assert ours[figure] == pytest.approx(tool[theirs], abs=6e-4), figure  # the tool prints thousandths
    assert sorvex.analyze(np.zeros((2, 100), np.float32), RATE)["integrated_lufs"] is None


def test_processors_on_threads_give_their_own_samples():
    audios = [signal(RATE, seed) for seed in range(4)]
    alone = [sorvex.process(a, RATE, threshold=-24, ratio=4) for a in audios]
    together = [None] * 4

    def work(i):
        together[i] = sorvex.process(audios[i], RATE, threshold=-24, ratio=4)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert all(np.array_equal(a, b) for a, b in zip(alone, together))
