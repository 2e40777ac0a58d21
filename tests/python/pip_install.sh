#!/usr/bin/env bash
# `pip install .` from a copy of the checkout, offline, into a virtual
# environment on Debian's Python: the module builds and imports.
#   pip_install.sh SOURCE
set -euo pipefail
source_dir=$1
/usr/bin/python3 -m venv --help >/dev/null 2>&1 || { echo "python3-venv is not installed"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A copy without the builds, as a fresh checkout is.
tar -C "$source_dir" --exclude=./build --exclude=./demo --exclude=./.git -cf - . | tar -C "$work" -xf - --one-top-level=src
/usr/bin/python3 -m venv --system-site-packages "$work/env"
"$work/env/bin/pip" install --no-build-isolation --no-index --quiet "$work/src"
cd "$work"
"$work/env/bin/python" - <<'PY'
import numpy as np
import sorvex
x = np.zeros((2, 1000), np.float32)
x[0, 10] = 0.5
assert sorvex.process(x, 48000, ratio=1).tolist() == x.tolist()
print("pip install . gives sorvex", sorvex.__version__)
PY
