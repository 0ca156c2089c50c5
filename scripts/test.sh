#!/bin/bash
# test.sh - the one command that builds qorpng and runs every test.
#
# On a fresh Debian 12 machine, as root: installs the packages of
# scripts/packages.txt that are missing (apt-get update only when something
# must be installed), configures build/ (Release with debug info), builds,
# and runs all tests with ctest. Exits non-zero on any failure.
#
# Environment: QORPNG_BUILD_DIR (default build/ in the source tree) and
# QORPNG_CMAKE_ARGS (extra configure arguments) let .ci/run reuse it.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${QORPNG_BUILD_DIR:-$root/build}
jobs=$(nproc)

missing=()
while read -r pkg; do
  pkg=${pkg%%#*}
  pkg=$(echo "$pkg" | tr -d '[:space:]')
  [ -z "$pkg" ] && continue
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done < "$root/scripts/packages.txt"

if [ ${#missing[@]} -gt 0 ]; then
  echo "test.sh: installing ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then
    echo "test.sh: run as root to install the missing packages" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update </dev/null
  apt-get install -y --no-install-recommends "${missing[@]}" </dev/null
fi

# shellcheck disable=SC2086
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo ${QORPNG_CMAKE_ARGS:-}
cmake --build "$build" -j"$jobs"
ctest --test-dir "$build" --output-on-failure -j"$jobs" </dev/null
