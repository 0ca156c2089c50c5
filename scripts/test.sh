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

"$root/scripts/install-packages.sh"

# shellcheck disable=SC2086
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo ${QORPNG_CMAKE_ARGS:-}
cmake --build "$build" -j"$jobs"
ctest --test-dir "$build" --output-on-failure -j"$jobs" </dev/null
