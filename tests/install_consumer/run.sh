#!/usr/bin/env bash
# Installs the build into a temporary prefix, then builds and runs a C consumer through
# both the CMake package (find_package(halcyn)) and pkg-config.
set -euo pipefail
build_dir=$1
source_dir=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build_dir" --prefix "$work/prefix" >/dev/null
cmake -S "$source_dir" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/consumer" >/dev/null
LD_LIBRARY_PATH="$work/prefix/lib" "$work/consumer/consumer"
export PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig"
cc "$source_dir/main.c" -DEXPECTED_VERSION="\"$(pkg-config --modversion halcyn)\"" \
    $(pkg-config --cflags --libs halcyn) -o "$work/pc_consumer"
LD_LIBRARY_PATH="$work/prefix/lib" "$work/pc_consumer"
