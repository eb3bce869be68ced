#!/usr/bin/env bash
# Measures what the README's test command costs on a fresh clone of the current commit: the
# clean sanitized build and the whole suite, each as CPU time (user + system) and wall time.
#   bash scripts/measure-suite.sh [CORES]
# CORES (for example 0,1) pins everything to those cores with taskset, as on a machine of that
# many cores; without it every core is used. The clone is made in a temporary folder and
# removed afterwards; the figures are printed at the end and kept in build/measure.txt.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cores="${1:-}"
pin=()
jobs="$(nproc)"
if [[ -n "$cores" ]]; then
  pin=(taskset -c "$cores")
  jobs="$(taskset -c "$cores" nproc)"
fi
bash "$root/scripts/setup.sh"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
git clone -q --no-hardlinks "$root" "$work/src"
git -C "$work/src" checkout -q "$(git -C "$root" rev-parse HEAD)"
build="$work/src/build/test"
timefmt="%U %S %e"

# The same steps as scripts/test.sh, timed one by one.
/usr/bin/time -f "$timefmt" -o "$work/build.time" "${pin[@]}" bash -c "
  cmake -S '$work/src' -B '$build' -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEK_SANITIZE=ON >/dev/null &&
  cmake --build '$build' -j$jobs >'$work/build.log' 2>&1" || { tail -50 "$work/build.log"; exit 1; }
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:intercept_tls_get_addr=0:${ASAN_OPTIONS:-}"
export LSAN_OPTIONS="suppressions=$work/src/scripts/lsan.supp:print_suppressions=0:${LSAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
export EGL_PLATFORM="${EGL_PLATFORM:-surfaceless}"
export ALSOFT_DRIVERS="${ALSOFT_DRIVERS:-null}"
export MESA_SHADER_CACHE_DIR="$build/mesa-shader-cache"
status=0
(cd "$build" && /usr/bin/time -f "$timefmt" -o "$work/tests.time" "${pin[@]}" \
   ctest --output-on-failure -j"$jobs" >"$work/tests.log" 2>&1) || status=$?
grep -E "tests passed|tests failed|Total Test time" "$work/tests.log" || true
# The slowest test processes, for whoever keeps the suite within its budget.
grep -E "Test +#" "$work/tests.log" | sed -E 's/.*Test +#[0-9]+: ([^ ]+) .* ([0-9.]+) sec$/\2 \1/' |
  sort -rn | head -10 > "$work/slowest.txt" || true

read -r bu bs bw < "$work/build.time"
read -r tu ts tw < "$work/tests.time"
mkdir -p "$root/build"
python3 - "$bu" "$bs" "$bw" "$tu" "$ts" "$tw" "$jobs" "${cores:-all}" "$work/slowest.txt" <<'EOF' | tee "$root/build/measure.txt"
import sys
bu, bs, bw, tu, ts, tw = map(float, sys.argv[1:7])
jobs, cores, slowest = sys.argv[7], sys.argv[8], sys.argv[9]
def line(name, u, s, w):
    return f"{name:<7} CPU {(u + s) / 60:6.1f} min (user {u / 60:.1f}, system {s / 60:.1f}), wall {w / 60:6.1f} min"
print(f"cores: {cores} ({jobs} jobs)")
print(line("build", bu, bs, bw))
print(line("tests", tu, ts, tw))
print(line("total", bu + tu, bs + ts, bw + tw))
print("slowest test processes (s):")
print(open(slowest).read().rstrip())
EOF
exit "$status"
