#!/bin/bash
# fuzz.sh [seconds] - builds the libFuzzer target fuzz_read (clang, with
# AddressSanitizer and UndefinedBehaviorSanitizer over the whole driver) in
# build-fuzz/ and runs it for a bounded time (default 120 s) on inputs of
# at most 65536 bytes, seeded from the PNG suite, which is read where it
# lies. New inputs go to build-fuzz/fuzz-corpus, crashes to
# build-fuzz/fuzz-artifacts/. Exits non-zero when a crash was found.
# FUZZ_JOBS=n runs n jobs on as many workers.
set -euo pipefail

seconds=${1:-120}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${QORPNG_FUZZ_BUILD_DIR:-$root/build-fuzz}
suite=${QORPNG_PNGSUITE_DIR:-$root/tests/data/pngsuite}

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DQORPNG_FUZZ=ON -DQORPNG_TESTS=OFF \
  -DQORPNG_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target fuzz_read

mkdir -p "$build/fuzz-corpus" "$build/fuzz-artifacts"
seeds=()
[ -d "$suite" ] && seeds+=("$suite")
jobs=${FUZZ_JOBS:-1}
extra=()
# Several workers: fork mode, which goes on after a finding and keeps it in
# the artifacts; any crash found there fails the script at the end.
[ "$jobs" -gt 1 ] && extra+=("-fork=$jobs" "-ignore_crashes=1" "-ignore_ooms=1" "-ignore_timeouts=1")
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
cd "$build"
rc=0
"$build/bin/fuzz_read" -max_len=65536 -max_total_time="$seconds" -timeout=20 \
  -rss_limit_mb=2048 -artifact_prefix="$build/fuzz-artifacts/" "${extra[@]}" \
  "$build/fuzz-corpus" "${seeds[@]}" || rc=$?
# Fork mode reports the last job's status; what it found is in the artifacts.
if [ "$jobs" -gt 1 ]; then
  if compgen -G "$build/fuzz-artifacts/crash-*" >/dev/null; then
    echo "fuzz.sh: crashes in $build/fuzz-artifacts" >&2
    exit 1
  fi
  exit 0
fi
exit "$rc"
