#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need, listed in scripts/packages/*.list.
# Safe to run again: apt-get runs only when a package is missing.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"

want=()
for list in "$here"/packages/*.list; do
  while read -r p _; do
    case "$p" in ''|'#'*) continue ;; esac
    want+=("$p")
  done < "$list"
done

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""; [ "$(id -u)" = 0 ] || sudo=sudo
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
