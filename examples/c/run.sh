#!/usr/bin/env bash
# Installs a build of the library into a temporary prefix, then builds the C examples as a
# user would (play_recording through the CMake package, record_frames through pkg-config)
# and runs them: one records, the other plays the recording back.
#   examples/c/run.sh BUILD_DIR
set -euo pipefail
build_dir=$1
source_dir=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build_dir" --prefix "$work/prefix" >/dev/null
export LD_LIBRARY_PATH="$work/prefix/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
export PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig"
cc -std=c11 -Wall -Wextra -Werror "$source_dir/record_frames.c" \
    $(pkg-config --cflags --libs halcyn) -o "$work/record_frames"
cmake -S "$source_dir" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$work/prefix" \
    -DCMAKE_C_FLAGS="-Wall -Wextra -Werror" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
"$work/record_frames" "$work/ring.hlcn"
"$work/cmake-build/play_recording" "$work/ring.hlcn"
