#!/usr/bin/env bash
# Builds everything, then runs the pull-down editor on the bundled sample: writes pulldown.m2v here.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/build.sh" > /dev/null
exec "$root/build/bin/plughost" pulldown "$@"
