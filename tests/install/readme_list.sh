#!/usr/bin/env bash
# Prints the paths the README lists in the text block after the comment
# "<!-- MARKER ...": the first word of each line.
#   readme_list.sh MARKER README
set -euo pipefail
awk -v marker="<!-- $1" '
  index($0, marker) == 1 { found = 1; next }
  found && /^```text/ { inside = 1; next }
  inside && /^```/ { exit }
  inside && NF { print $1 }' "$2"
