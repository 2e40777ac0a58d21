#!/usr/bin/env bash
# The bundle passes LV2's schema check (lv2_validate, from lv2-dev and sordi).
#   validate.sh BUNDLE
set -euo pipefail
command -v lv2_validate >/dev/null || { echo "lv2_validate is not installed"; exit 77; }
lv2_validate "$1"/*.ttl
