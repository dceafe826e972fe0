#!/bin/bash
# usage: install_test.sh BUILD_DIR THIS_DIR [HOST_CFLAGS]
set -euo pipefail
build=$1 here=$2 host_cflags=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name 'libgraph_korvish.so' | head -1)")
export LD_LIBRARY_PATH=$libdir

# pkg-config
export PKG_CONFIG_PATH=$libdir/pkgconfig
cc $host_cflags -o "$work/host_pc" "$here/host.c" $(pkg-config --cflags --libs graph_korvish)
"$work/host_pc"

# find_package
cmake -S "$here/consumer" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_FLAGS="$host_cflags" >/dev/null
cmake --build "$work/consumer" >/dev/null
"$work/consumer/host"
