#!/usr/bin/env bash
# Installs what is missing, builds the player and the two tools it needs (DemoBuilder, PakWriter)
# in build/play, packs the demo game of demo/ and
# runs the player on it: in a window when a display exists, headless otherwise (then for
# VEK_FRAME_LIMIT frames, 300 by default, at VEK_FRAME_RATE frames a second, 60 by default,
# as a display would show them, sound on OpenAL Soft's null output unless ALSOFT_DRIVERS says
# otherwise). The player's log ends up in build/play/run/home.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup.sh"
build="${VEK_PLAY_BUILD_DIR:-$root/build/play}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVEK_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target VekClient DemoBuilder PakWriter

# The demo's pack: the game that the engine's own writers make of the sources in demo/.
stage="$build/demo"
run="$build/run"
rm -rf "$stage" "$run"
mkdir -p "$stage" "$run/app/native" "$run/home"
"$build/DemoBuilder" "$root/demo" "$stage"
"$build/PakWriter" "$stage" "$run/app/native/VekMain.dvk"

cd "$run"
export HOME="$run/home"
if [[ -z "${DISPLAY:-}" ]]; then
  export EGL_PLATFORM="${EGL_PLATFORM:-surfaceless}"
  export VEK_FRAME_LIMIT="${VEK_FRAME_LIMIT:-300}"
  # Without a display's refresh the frames would come as fast as the machine draws them and
  # the run would end before the game's first second; held to a display's rate, the log
  # shows the game as a player sees it.
  export VEK_FRAME_RATE="${VEK_FRAME_RATE:-60}"
  # A machine without a display is taken to have no sound device either: OpenAL Soft mixes
  # into its null output, so that the demo's sounds and music still load and play.
  export ALSOFT_DRIVERS="${ALSOFT_DRIVERS:-null}"
  echo "No display: running headless for $VEK_FRAME_LIMIT frames at $VEK_FRAME_RATE a second."
fi
"$build/VekClient"
echo "The player ended. Its log: $run/home/VekClient.log"
tail -n 20 "$run/home/VekClient.log" || true
