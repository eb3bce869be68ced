#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs one: scripts/fuzz.sh TARGET [SECONDS [FLAG...]]
# Flags after the seconds go to libFuzzer as they stand (for example -max_len=65536).
# The run happens in a temporary folder of its own (working directory, HOME, TMPDIR, the
# growing corpus and any crash input); the seeds of tests/fuzz/corpus/TARGET start it. The
# folder is removed after a clean run and kept, with its path printed, after a crash.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
target="${1:?usage: scripts/fuzz.sh TARGET [SECONDS [FLAG...]]}"
seconds="${2:-180}"
shift $(( $# < 2 ? $# : 2 ))
bash "$root/scripts/setup.sh"
build="$root/build/fuzz"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEK_BUILD_FUZZ=ON -DVEK_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"${VEK_JOBS:-$(nproc)}" --target "$target"
work="$(mktemp -d "${TMPDIR:-/tmp}/vek-fuzz-$target-XXXXXX")"
mkdir -p "$work/corpus" "$work/tmp"
if [ -d "$root/tests/fuzz/corpus/$target" ]; then cp "$root/tests/fuzz/corpus/$target"/* "$work/corpus/" 2>/dev/null || true; fi
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export EGL_PLATFORM="${EGL_PLATFORM:-surfaceless}"
status=0
(cd "$work" && HOME="$work/tmp" TMPDIR="$work/tmp" TEMP="$work/tmp" \
  "$build/$target" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$work/" "$@" "$work/corpus") || status=$?
if [ "$status" -ne 0 ]; then
  echo "fuzz run failed (status $status); inputs and corpus kept in $work" >&2
  exit "$status"
fi
rm -rf "$work"
