#!/bin/bash
# run.sh - the main job: builds everything (installing missing Debian
# packages first) and runs the qorpng program on the project's sample
# image: info, decode to PAM, encode back to PNG, decode again and compare.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${QORPNG_BUILD_DIR:-$root/build}

"$root/scripts/install-packages.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null
echo "built: $build/lib/libqorpng.so and $build/bin/qorpng"

qorpng=$build/bin/qorpng
sample=$root/samples/sample.png
work=$build/demo
mkdir -p "$work"

echo
echo "\$ qorpng info samples/sample.png"
"$qorpng" info "$sample"

echo
echo "\$ qorpng decode samples/sample.png demo/sample.pam"
"$qorpng" decode "$sample" "$work/sample.pam"
echo "wrote $(stat -c %s "$work/sample.pam") bytes of PAM"

echo
echo "\$ qorpng encode --dpi 96 demo/sample.pam demo/again.png"
"$qorpng" encode --dpi 96 "$work/sample.pam" "$work/again.png"
echo "wrote $(stat -c %s "$work/again.png") bytes of PNG (the sample file has $(stat -c %s "$sample"))"
"$qorpng" info "$work/again.png"

echo
echo "\$ qorpng decode demo/again.png demo/again.pam"
"$qorpng" decode "$work/again.png" "$work/again.pam"
if cmp -s "$work/sample.pam" "$work/again.pam"; then
  echo "the pixels survived the round trip: demo/sample.pam and demo/again.pam are identical"
else
  echo "the round trip changed the pixels" >&2
  exit 1
fi
