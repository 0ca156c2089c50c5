#!/bin/bash
# install_test.sh BUILD_DIR SOURCE_DIR C_COMPILER - installs the build into a
# temporary prefix and checks what a host gets there:
# - the headers, the libraries under their sonames, qorpng.pc, the CMake
#   package, the qorpng program and its manual page;
# - the examples (a C reader and writer) built once with find_package(qorpng)
#   and once with pkg-config: the writer's file is read back by the reader
#   with the same checksum, and a palette file of the suite reads with its
#   attributes;
# - a runtime-only tree (the unversioned lib*.so links removed) still finds
#   the modules that the driver loads by name: a "mem:" RAM file read by the
#   installed program.
set -euo pipefail
build=$1 source=$2 cc=$3
work=$(mktemp -d /tmp/qorpng-install-XXXXXX)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
fail() { echo "install test: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null

for f in include/qorpng/qorpng.h include/qorpng/qort.h include/qorpng/ramio.h \
         include/qorpng/dudired.h include/qorpng/atom.h include/qorpng/wininet.h bin/qorpng share/man/man1/qorpng.1; do
  test -f "$prefix/$f" || fail "missing $f"
done
libdir=$(dirname "$(find "$prefix" -name 'libqorpng.so.1' | head -n1)")
for lib in qorpng qorplatform devodadu qorlocz dudired wininet; do
  test -e "$libdir/lib$lib.so.1" || fail "missing lib$lib.so.1"
done
test -f "$libdir/pkgconfig/qorpng.pc" || fail "missing qorpng.pc"
test -f "$libdir/cmake/qorpng/qorpngConfig.cmake" || fail "missing qorpngConfig.cmake"

suite=$source/tests/data/pngsuite/basn3p04.png
test -f "$suite" || fail "test data file $suite is missing"

# Runs the examples built into directory $1.
check_examples() {
  local bin=$1 out
  out=$("$bin/png_write" "$work/written.png") || fail "$bin/png_write failed"
  local wrote=${out##* }
  out=$("$bin/png_read" "$work/written.png") || fail "$bin/png_read failed on its writer's file"
  echo "$out" | grep -qx "64 x 48, 8 bits per sample, 3 samples per pixel, photometric 2, 0 palette entries" ||
    fail "png_read: unexpected attributes: $out"
  echo "$out" | grep -qx "rows adler32 $wrote" || fail "png_read: checksum differs from the writer's $wrote: $out"
  out=$("$bin/png_read" "$suite") || fail "$bin/png_read failed on $suite"
  echo "$out" | grep -qx "32 x 32, 4 bits per sample, 1 samples per pixel, photometric 3, 15 palette entries" ||
    fail "png_read: unexpected attributes of $suite: $out"
  if "$bin/png_read" "$work/missing.png" 2>/dev/null; then fail "png_read accepted a missing file"; fi
  rm -f "$work/written.png"
}

# find_package
cmake -S "$source/examples" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_COMPILER="$cc" >/dev/null || fail "configuring the examples with find_package"
cmake --build "$work/cmake" >/dev/null || fail "building the examples with find_package"
check_examples "$work/cmake"

# pkg-config
export PKG_CONFIG_PATH="$libdir/pkgconfig"
pkg-config --exists qorpng || fail "pkg-config does not find qorpng"
mkdir -p "$work/pc"
for example in png_read png_write; do
  # shellcheck disable=SC2046
  "$cc" -std=c11 -Wall -Wextra -Werror -o "$work/pc/$example" "$source/examples/$example.c" \
    $(pkg-config --cflags --libs qorpng) || fail "building $example with pkg-config"
done
check_examples "$work/pc"

# A runtime-only tree: only the sonames are left.
find "$libdir" -maxdepth 1 -name 'lib*.so' -delete
out=$("$prefix/bin/qorpng" info --via-ram "$suite") || fail "the installed qorpng without lib*.so links: $out"
echo "$out" | grep -q "palette size       15" || fail "qorpng info --via-ram: $out"
"$work/cmake/png_read" "$suite" >/dev/null || fail "png_read without lib*.so links"
echo "install test passed"
