#!/usr/bin/env bash
# `cmake --install` into a scratch prefix puts the tool, its manual page and
# its bash completion where Debian's man and bash-completion look, and the
# completion completes.
#   install_test.sh BUILD_DIR
set -euo pipefail
build="$1"
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

for file in bin/sorvex share/man/man1/sorvex.1.gz share/bash-completion/completions/sorvex; do
  [ -f "$prefix/$file" ] || { echo "cmake --install put no $file"; exit 1; }
done
manual=$(zcat "$prefix/share/man/man1/sorvex.1.gz")
for words in '.TH SORVEX "1"' 'render IN... \fB\-o\fR DIR' '\fB\-\-jobs\fR N' 'analyze FILE'; do
  grep -qF -- "$words" <<<"$manual" || { echo "the manual page lacks: $words"; exit 1; }
done

# What the completion offers for a few command lines.
complete_line() {  # words...; prints the candidates
  bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _sorvex; echo "${COMPREPLY[*]}"' \
    _ "$prefix/share/bash-completion/completions/sorvex" "$@"
}
expect() {  # expected, words...
  local want=$1
  shift
  local got
  got=$(complete_line "$@")
  [ "$got" = "$want" ] || { echo "completing '$*' offers '$got', not '$want'"; exit 1; }
}
expect "render" sorvex re
expect "--dither" sorvex render --di
expect "tpdf none" sorvex render in.wav --dither ""
expect "--json --jobs" sorvex analyze --j
expect "flac" sorvex render --format fl
expect "controls" sorvex con
expect "--knee" sorvex render --kn
expect "unlinked" sorvex render --link un
expect "RECEIVE A RECEIVE B RECEIVE C RECEIVE D RECEIVE E RECEIVE F" sorvex render --trigger R

# Every file the README lists, and no others.
here=$(cd "$(dirname "$0")" && pwd)
normalized() { sed -E 's/cpython-[0-9]+/cpython-N/' | sort; }
listed=$("$here/readme_list.sh" "installed files" "$here/../../README.md" | normalized)
installed=$(cd "$prefix" && find . -type f | sed 's|^\./||' | normalized)
diff <(echo "$listed") <(echo "$installed") >"$prefix/files.diff" ||
  { echo "cmake --install's files are not the README's (< README, > installed):"; cat "$prefix/files.diff"; exit 1; }

# The per-user install, into a home of its own: found where hosts look, and
# gone again with --uninstall.
home="$prefix/home"
mkdir -p "$home"
HOME="$home" "$here/../../scripts/install-user" >/dev/null
if command -v lv2ls >/dev/null; then
  LV2_PATH="$home/.lv2" lv2ls | grep -qx 'urn:sorvex:dynamics' || { echo "lilv does not find ~/.lv2/sorvex.lv2"; exit 1; }
fi
for file in .vst/sorvex.so .vst3/Sorvex.vst3/Contents/x86_64-linux/Sorvex.so .clap/Sorvex.clap; do
  [ -f "$home/$file" ] || { echo "scripts/install-user put no ~/$file"; exit 1; }
done
"$home/.local/bin/sorvex" info | grep -q 'identifier  QRZK' || { echo "the user's tool does not find its plug-in"; exit 1; }
HOME="$home" /usr/bin/python3 -c 'import sorvex' || { echo "the user's Python does not find the module"; exit 1; }
HOME="$home" "$here/../../scripts/install-user" --uninstall >/dev/null
left=$(find "$home" -mindepth 1)  # files, links, and the folders made for them
[ -z "$left" ] || { echo "scripts/install-user --uninstall left: $left"; exit 1; }
echo "installed: the README's files (the tool's manual page and completion, which completes), and per user"
