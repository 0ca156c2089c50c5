#!/bin/bash
# install_test.sh BUILD_DIR SOURCE_DIR C_COMPILER - installs the build into a
# temporary prefix, then builds and runs a tiny C host against it twice:
# once found with find_package(qorpng), once with pkg-config.
set -euo pipefail
build=$1 source=$2 cc=$3
work=$(mktemp -d /tmp/qorpng-install-XXXXXX)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

# Everything a host needs is there.
for f in include/qorpng/qorpng.h include/qorpng/qort.h include/qorpng/ramio.h; do
  test -f "$prefix/$f" || { echo "missing $f"; exit 1; }
done
libdir=$(dirname "$(find "$prefix" -name 'libqorpng.so*' | head -n1)")
for lib in libqorpng.so libqorplatform.so libdevodadu.so; do
  ls "$libdir"/$lib* >/dev/null || { echo "missing $lib"; exit 1; }
done
test -f "$libdir/pkgconfig/qorpng.pc" || { echo "missing qorpng.pc"; exit 1; }

# find_package
cmake -S "$source/tests/driver/install_host" -B "$work/host-cmake" \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" >/dev/null
cmake --build "$work/host-cmake" >/dev/null
"$work/host-cmake/host" | grep -qx "version 99"

# pkg-config
PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --exists qorpng
# shellcheck disable=SC2046
"$cc" -std=c11 -Wall -Werror -o "$work/host-pc" "$source/tests/driver/install_host/host.c" \
  $(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs qorpng)
"$work/host-pc" | grep -qx "version 99"
echo "install test passed"
