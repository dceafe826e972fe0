#!/bin/bash
# usage: install_test.sh BUILD_DIR THIS_DIR
set -euo pipefail
build=$1 here=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name 'libgraph_korvish.so' | head -1)")
export LD_LIBRARY_PATH=$libdir

# pkg-config
export PKG_CONFIG_PATH=$libdir/pkgconfig
cc -o "$work/host_pc" "$here/host.c" $(pkg-config --cflags --libs graph_korvish)
"$work/host_pc"

# find_package
cmake -S "$here/consumer" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/consumer" >/dev/null
"$work/consumer/host"
