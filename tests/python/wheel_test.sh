#!/usr/bin/env bash
# A wheel built offline from a copy of the checkout, installed into a fresh
# virtual environment on Debian's Python and its NumPy: the module imports
# and renders a file as the tool does, bit for bit.
#   pip_install.sh SOURCE SORVEX
set -euo pipefail
source_dir=$1 tool=$2
/usr/bin/python3 -m venv --help >/dev/null 2>&1 || { echo "python3-venv is not installed"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A copy without the builds, as a fresh checkout is.
tar -C "$source_dir" --exclude=./build --exclude=./demo --exclude=./.git -cf - . | tar -C "$work" -xf - --one-top-level=src
(cd "$work/src" && scripts/wheel >/dev/null)
wheel=$(ls "$work"/src/build/wheel/sorvex-*.whl)
/usr/bin/python3 -m venv --system-site-packages "$work/env"
"$work/env/bin/pip" install --no-index --quiet "$wheel"
cd "$work"
"$tool" demo "$work/demo" --quiet
"$tool" render "$work/demo/demo-in.wav" "$work/tool.wav" --quiet --threshold -24 --ratio 4 --lookahead 2
"$work/env/bin/python" - "$work" <<'PY'
import sys
import numpy as np
import soundfile
import sorvex
work = sys.argv[1]
audio, rate = soundfile.read(f"{work}/demo/demo-in.wav", dtype="float32", always_2d=True)
ours = sorvex.process(audio.T.copy(), rate, threshold=-24, ratio=4, lookahead=2)
tool, _ = soundfile.read(f"{work}/tool.wav", dtype="float32", always_2d=True)
assert np.array_equal(ours, tool.T), "the wheel's module renders otherwise than the tool"
assert sorvex.__file__.startswith(f"{work}/env/"), sorvex.__file__
print(f"{sys.argv[0]}: the wheel gives sorvex {sorvex.__version__}, which renders as the tool does")
PY
echo "wheel: $(basename "$wheel")"
