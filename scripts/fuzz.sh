#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs one: scripts/fuzz.sh TARGET [SECONDS]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup.sh"
build="$root/build/fuzz"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEK_BUILD_FUZZ=ON -DVEK_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target "$1"
corpus="$build/corpus/$1"
mkdir -p "$corpus"
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"
"$build/$1" -max_total_time="${2:-180}" -print_final_stats=1 "$corpus"
