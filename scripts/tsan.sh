#!/usr/bin/env bash
# Builds with ThreadSanitizer and runs every test: scripts/tsan.sh [ctest arguments]
# A data race in the project's own code fails the test that shows it; the only races let
# through are those reported inside two uninstrumented libraries, Mesa's software driver and
# OpenAL Soft (scripts/tsan.supp says why).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup.sh"
build="${VEK_TSAN_BUILD_DIR:-$root/build/tsan}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEK_TSAN=ON >/dev/null
cmake --build "$build" -j"${VEK_JOBS:-$(nproc)}"
export TSAN_OPTIONS="suppressions=$root/scripts/tsan.supp:halt_on_error=0:exitcode=66:second_deadlock_stack=1:${TSAN_OPTIONS:-}"
export EGL_PLATFORM="${EGL_PLATFORM:-surfaceless}"
export ALSOFT_DRIVERS="${ALSOFT_DRIVERS:-null}"
cd "$build"
ctest --output-on-failure -j"${VEK_JOBS:-$(nproc)}" "$@"
