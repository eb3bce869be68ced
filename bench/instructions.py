#!/usr/bin/env python3
"""Instructions per unit of work of the benchmarks, counted by callgrind on the main thread.

Each case is run twice under callgrind at one iteration per repetition (min time 0), with a
small and a larger repetition count, collecting only inside the function that does one unit of
work (a frame, an event). The difference of the two counts, over the extra calls, drops the
set-up and the first calls (program compiles, first loads) and leaves the steady cost of one
call; machine load does not change it. Needs valgrind; build the benchmarks in Release
(-DVEK_BUILD_BENCH=ON, no sanitizers).

    bench/instructions.py BUILD_DIR [case ...]

Cases: scene (SceneDrawBench at 1,000 and 10,000 boxes, per box, against its anchor), events
(MessageManagerBench, per event, against DeliverOneEvent_LuaWorkOnly) and paths
(NavigationPathBench, per path, against its plain A*). Each run takes a few minutes under
callgrind; the runs of a case go in parallel.
"""
import concurrent.futures
import glob
import os
import re
import subprocess
import sys
import tempfile

LOW, HIGH = 3, 7


def count(binary, pattern, function, repetitions):
    """Instructions of the main thread inside function, over every call of the run."""
    with tempfile.TemporaryDirectory() as folder:
        out = os.path.join(folder, "cg.out")
        env = dict(os.environ)
        env.setdefault("EGL_PLATFORM", "surfaceless")
        subprocess.run(["valgrind", "--tool=callgrind", "--separate-threads=yes", "--collect-atstart=no",
                        "--toggle-collect=" + function, "--callgrind-out-file=" + out, binary,
                        "--benchmark_filter=" + pattern, "--benchmark_min_time=0",
                        "--benchmark_repetitions=%d" % repetitions],
                       env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        # Thread 1 is the main thread; the others never enter the function.
        with open(sorted(glob.glob(out + "-*"))[0]) as f:
            for line in f:
                m = re.match(r"(summary|totals): (\d+)", line)
                if m:
                    return int(m.group(2))
    raise RuntimeError("no totals in the callgrind output")


def per_call(binary, pattern, function, calls_per_repetition):
    with concurrent.futures.ThreadPoolExecutor(2) as pool:
        low, high = pool.map(lambda r: count(binary, pattern, function, r), (LOW, HIGH))
    return (high - low) / ((HIGH - LOW) * calls_per_repetition)


def scene(build):
    binary = os.path.join(build, "SceneDrawBench")
    for n in (1000, 10000):
        # Per repetition: the warm-up frame and one timed frame.
        engine = per_call(binary, "SceneDraw_Engine/%d$" % n, "*EngineFrame*", 2) / n
        anchor = per_call(binary, "SceneDraw_Anchor/%d$" % n, "*Anchor::Frame*", 2) / n
        print("scene %5d boxes: engine %8.0f, anchor %8.0f instructions per box, ratio %.2f" %
              (n, engine, anchor, engine / anchor))


def events(build):
    binary = os.path.join(build, "MessageManagerBench")
    engine = per_call(binary, "DeliverOneEvent_Engine$", "*EngineEvent(*", 1)
    lua = per_call(binary, "DeliverOneEvent_LuaWorkOnly$", "*::LuaWork(*", 1)
    print("events: engine %.0f, Lua work only %.0f instructions per event, ratio %.2f" % (engine, lua, engine / lua))


def paths(build):
    binary = os.path.join(build, "NavigationPathBench")
    paths_per_call = 200
    engine = per_call(binary, "FindPath_Engine$", "*EngineSearches*", paths_per_call)
    anchor = per_call(binary, "FindPath_Anchor$", "*AnchorSearches*", paths_per_call)
    print("paths: engine %.0f, plain A* %.0f instructions per path, ratio %.2f" % (engine, anchor, engine / anchor))


def main(args):
    if not args:
        print(__doc__)
        return 2
    cases = args[1:] or ["scene", "events", "paths"]
    for case in cases:
        {"scene": scene, "events": events, "paths": paths}[case](args[0])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
