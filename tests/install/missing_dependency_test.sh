#!/bin/bash
# usage: missing_dependency_test.sh SOURCE_DIR
# Configures the project (as the Python wheel's build does) with one system
# library hidden from pkg-config at a time: the build must stop with one line
# naming the Debian package to install.
set -euo pipefail
source=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

IFS=: read -ra pc_dirs <<<"$(pkg-config --variable pc_path pkg-config)"
status=0
for case in libbson-1.0=libbson-dev libmongoc-1.0=libmongoc-dev libpng16=libpng-dev; do
  module=${case%%=*} package=${case#*=}
  visible=$work/pc-$module
  mkdir -p "$visible"
  for dir in "${pc_dirs[@]}"; do
    for pc in "$dir"/*.pc; do
      [[ -e $pc && $(basename "$pc") != "$module.pc" && ! -e $visible/$(basename "$pc") ]] && ln -s "$pc" "$visible/"
    done
  done
  if PKG_CONFIG_LIBDIR=$visible PKG_CONFIG_PATH= cmake -S "$source" -B "$work/build-$module" -G Ninja \
      -DGRAPH_KORVISH_TESTS=OFF -DGRAPH_KORVISH_TOOLS=OFF >"$work/out" 2>"$work/err"; then
    echo "FAIL: $module hidden, and the configuration went through"; status=1; continue
  fi
  lines=$(grep -c "not found: install the Debian package" "$work/err" || true)
  if [[ $lines != 1 ]] || ! grep -qx "  $module not found: install the Debian package $package" "$work/err"; then
    echo "FAIL: $module hidden; expected one line naming $package, got:"; cat "$work/err"; status=1
  else
    echo "ok: $module hidden -> $package"
  fi
done
exit $status
