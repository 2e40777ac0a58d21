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
echo "installed: the tool, its manual page and its bash completion, which completes"
