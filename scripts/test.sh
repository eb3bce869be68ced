#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and UndefinedBehaviorSanitizer, runs every test.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup.sh"
build="${VEK_BUILD_DIR:-$root/build/test}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEK_SANITIZE=ON >/dev/null
cmake --build "$build" -j"$(nproc)"
# LeakSanitizer crashes while scanning the dynamic TLS of the libraries Mesa loads at run time unless
# it stops tracking __tls_get_addr; leaks are still found in every other memory.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:intercept_tls_get_addr=0:${ASAN_OPTIONS:-}"
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0:${LSAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
export EGL_PLATFORM="${EGL_PLATFORM:-surfaceless}"
# One shader cache for every test process (tests point HOME at folders of their own, where the
# driver would keep a cache per test): a program compiled once is not compiled again.
export MESA_SHADER_CACHE_DIR="${MESA_SHADER_CACHE_DIR:-$build/mesa-shader-cache}"
# Sound runs on OpenAL Soft's null output unless a driver list is given.
export ALSOFT_DRIVERS="${ALSOFT_DRIVERS:-null}"
cd "$build"
ctest --output-on-failure -j"$(nproc)" "$@"
