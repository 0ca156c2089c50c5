#!/bin/bash
# fuzz.sh [seconds] - builds the libFuzzer targets (clang, AddressSanitizer
# and UndefinedBehaviorSanitizer over the whole driver) in build-fuzz/ and
# runs each of them for a bounded time (default 120 s each):
#   fuzz_read     a file read as a host reads one
#   fuzz_inflate  the inflater against zlib on the same stream
#   fuzz_write    images written through the table, read back by libpng,
#                 zlib and the driver
#   fuzz_compact  compact writing at every level, on one thread and on N to
#                 the same file, read back by libpng, zlib and the driver
#   fuzz_host     the table's operations in any order on local and RAM files,
#                 allocations failing, nothing left behind
# Each starts from its seeds (fuzz/corpus/<target>, and the PNG suite where
# it lies for fuzz_read), which are only read; what a run adds goes to
# build-fuzz/fuzz-corpus/<target>, findings to build-fuzz/fuzz-artifacts/.
# Exits non-zero when any target found a crash, leak, timeout or
# out-of-memory (slow units are listed, not counted).
#
# FUZZ_TARGETS="a b" runs only those; FUZZ_JOBS=n runs each target as n jobs
# on as many workers (fork mode, which goes on after a finding); with
# FUZZ_PARALLEL=1 the targets run at the same time, each on its own workers,
# for seconds each in all.
set -euo pipefail

seconds=${1:-120}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${QORPNG_FUZZ_BUILD_DIR:-$root/build-fuzz}
suite=${QORPNG_PNGSUITE_DIR:-$root/tests/data/pngsuite}
targets=${FUZZ_TARGETS:-fuzz_read fuzz_inflate fuzz_write fuzz_compact fuzz_host}
jobs=${FUZZ_JOBS:-1}

# shellcheck disable=SC2086
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DQORPNG_FUZZ=ON -DQORPNG_TESTS=OFF \
  -DQORPNG_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# shellcheck disable=SC2086
cmake --build "$build" -j"$(nproc)" --target $targets

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
# Findings of this run are the artifacts newer than this mark (earlier ones
# stay where they are).
mkdir -p "$build"
mark="$build/fuzz-started"
touch "$mark"
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}

# The longest input each target takes: files and streams up to 64 KiB; an
# image's choices and pixels, and a host's program, need far fewer bytes.
max_len() {
  case $1 in
    fuzz_write | fuzz_compact) echo 4096 ;;
    fuzz_host) echo 8192 ;;
    *) echo 65536 ;;
  esac
}

run() {
  local t=$1 corpus="$build/fuzz-corpus/$1" artifacts="$build/fuzz-artifacts/$1/"
  mkdir -p "$corpus" "$artifacts"
  local seeds=()
  [ -d "$root/fuzz/corpus/$t" ] && seeds+=("$root/fuzz/corpus/$t")
  [ "$t" = fuzz_read ] && [ -d "$suite" ] && seeds+=("$suite")
  local extra=()
  # Several workers: fork mode, which goes on after a finding and keeps it
  # in the artifacts; the artifacts decide the result below.
  [ "$jobs" -gt 1 ] && extra+=("-fork=$jobs" "-ignore_crashes=1" "-ignore_ooms=1" "-ignore_timeouts=1")
  echo "== $t: $seconds s, $jobs job(s)"
  (cd "$build" && "$build/bin/$t" -max_len="$(max_len "$t")" -max_total_time="$seconds" \
    -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$artifacts" \
    "${extra[@]}" "$corpus" "${seeds[@]}") || true
}

if [ "${FUZZ_PARALLEL:-0}" = 1 ]; then
  for t in $targets; do run "$t" >"$build/fuzz-$t.log" 2>&1 & done
  wait
  for t in $targets; do grep -E "^(==|stat::number_of_executed_units|#[0-9]+.*DONE)" "$build/fuzz-$t.log" || true; done
else
  for t in $targets; do run "$t"; done
fi

rc=0
for t in $targets; do
  # A slow unit (libFuzzer keeps inputs that ran more than 10 s, which a
  # loaded machine can make of an ordinary one) is shown, not a finding;
  # a unit past -timeout is.
  slow=$(find "$build/fuzz-artifacts/$t" -type f -name 'slow-unit-*' -newer "$mark" 2>/dev/null)
  [ -n "$slow" ] && echo "fuzz.sh: slow units of $t (not findings):" && echo "$slow"
  found=$(find "$build/fuzz-artifacts/$t" -type f ! -name 'slow-unit-*' -newer "$mark" 2>/dev/null)
  if [ -n "$found" ]; then
    echo "fuzz.sh: findings of $t:" >&2
    echo "$found" >&2
    rc=1
  fi
done
exit "$rc"
