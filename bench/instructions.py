#!/usr/bin/env python3
"""Instructions per unit of work of the benchmarks, counted by callgrind on the main thread.

Each case is run twice under callgrind at one iteration per repetition (min time 0), with a
small and a larger repetition count, collecting only inside the function that does one unit of
work (a frame, an event). The difference of the two counts, over the extra calls, drops the
set-up and the first calls (program compiles, first loads) and leaves the steady cost of one
call; machine load does not change it. The C library's memory copies are counted as its vector
loop (see count): callgrind would count a `rep movsb` copy one instruction per byte. Needs
valgrind; build the benchmarks in Release (-DVEK_BUILD_BENCH=ON, no sanitizers).

    bench/instructions.py BUILD_DIR [case ...]

Cases: scene (SceneDrawBench at 1,000 and 10,000 boxes, per box, against its anchor), events
(MessageManagerBench, per event, against DeliverOneEvent_LuaWorkOnly), paths
(NavigationPathBench, per path, against its plain A*) and physics (PhysicsStepBench at 200
and 2,000 boxes, per body and step, against the bare ODE program; its measured function runs
once per case and its set-up is outside it, so one run per side is counted whole) and hud
(HUDPackageBench, per set-and-get pair of hud.setComponentPosition and
hud.getComponentPosition from Lua, against the minimal C functions of its anchor) and demo
(DemoFrameBench, per frame of the player on the demo game, split into the graphics library's
side and the program's own, against the former demo of VEK_DEMO_FORMER=<folder> when it is
set; the game's clock and the sound's mixing advance by DEMO_FRAME_TIME seconds a frame
instead of the machine's time, so that the work of a frame hangs on no speed or load) and
demo-threads (the same frames counted in all the program's threads, Mesa's rasteriser threads
included, from two whole runs; not among the cases run by default). Each run
takes a few minutes under callgrind; the runs of a case go in parallel.
"""
import concurrent.futures
import glob
import os
import re
import subprocess
import sys
import tempfile

LOW, HIGH = 3, 7


# Objects of the graphics library's side: its dispatch and driver, and the code its shader
# compiler generates (no object: "???").
GL_OBJECTS = re.compile(r"(GL|EGL|glapi|gallium|dri|mesa|LLVM|gbm|drm|^\?\?\?$)", re.I)


def gl_side(path):
    """Instructions of a callgrind output spent in calls from outside the graphics library into
    it (with all they call in turn): the rest is the program's own code and the C library
    functions it calls itself."""
    names, total = {}, 0
    caller = callee = None
    in_call = False

    def is_gl(ob):
        return ob is not None and bool(GL_OBJECTS.search(os.path.basename(names.get(ob, ""))))

    with open(path) as f:
        for line in f:
            if line.startswith(("ob=", "cob=")):
                m = re.match(r"c?ob=(?:\((\d+)\))?\s*(.*)", line.rstrip("\n"))
                key = m.group(1) or m.group(2)
                if m.group(2):
                    names[key] = m.group(2)
                if line.startswith("ob="):
                    caller = callee = key
                else:
                    callee = key
            elif line.startswith("fn="):
                callee = caller
            elif line.startswith("calls="):
                in_call = True
            elif in_call and (line[:1].isdigit() or line[:1] in "+-*"):
                in_call = False
                fields = line.split()
                if len(fields) > 1 and is_gl(callee) and not is_gl(caller):
                    total += int(fields[1])
                callee = caller
    return total


def count(binary, pattern, function, repetitions, sides=False, extra_env=None):
    """Instructions of the main thread inside function, over every call of the run; with sides,
    the graphics library's part and the rest as well."""
    with tempfile.TemporaryDirectory() as folder:
        out = os.path.join(folder, "cg.out")
        env = dict(os.environ)
        env.update(extra_env or {})
        env.setdefault("EGL_PLATFORM", "surfaceless")
        # Callgrind counts each byte a `rep movsb` moves as one instruction, while the processor
        # moves such a copy tens of bytes a cycle; the C library's copies of more than a few
        # kilobytes use it (the GL driver copies a 33 KB block per state change). Holding the
        # library to its vector loop for every size counts such a copy as about the work it is,
        # on both sides of every comparison.
        env.setdefault("GLIBC_TUNABLES", "glibc.cpu.x86_rep_movsb_threshold=4294967295")
        subprocess.run(["valgrind", "--tool=callgrind", "--separate-threads=yes", "--collect-atstart=no",
                        "--toggle-collect=" + function, "--callgrind-out-file=" + out, binary,
                        "--benchmark_filter=" + pattern, "--benchmark_min_time=0",
                        "--benchmark_repetitions=%d" % repetitions],
                       env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        # Thread 1 is the main thread; the others never enter the function.
        main_thread = sorted(glob.glob(out + "-*"))[0]
        with open(main_thread) as f:
            for line in f:
                m = re.match(r"(summary|totals): (\d+)", line)
                if m:
                    total = int(m.group(2))
                    if not sides:
                        return total
                    gl = gl_side(main_thread)
                    return total, gl, total - gl
    raise RuntimeError("no totals in the callgrind output")


def per_call(binary, pattern, function, calls_per_repetition, sides=False, extra_env=None):
    """Instructions per call; with sides, (all, the graphics library's, the rest) per call."""
    with concurrent.futures.ThreadPoolExecutor(2) as pool:
        low, high = pool.map(lambda r: count(binary, pattern, function, r, sides, extra_env), (LOW, HIGH))
    scale = 1.0 / ((HIGH - LOW) * calls_per_repetition)
    if sides:
        return tuple((h - l) * scale for h, l in zip(high, low))
    return (high - low) * scale


def scene(build):
    binary = os.path.join(build, "SceneDrawBench")
    for n in (1000, 10000):
        # Per repetition: the warm-up frame and one timed frame.
        engine, engine_gl, engine_own = (x / n for x in per_call(binary, "SceneDraw_Engine/%d$" % n, "*EngineFrame*", 2, True))
        anchor, anchor_gl, anchor_own = (x / n for x in per_call(binary, "SceneDraw_Anchor/%d$" % n, "*Anchor::Frame*", 2, True))
        print("scene %5d boxes: engine %8.0f (GL side %.0f, own %.0f), anchor %8.0f (GL side %.0f, own %.0f) "
              "instructions per box, ratio %.2f" % (n, engine, engine_gl, engine_own, anchor, anchor_gl, anchor_own,
                                                    engine / anchor))


def events(build):
    binary = os.path.join(build, "MessageManagerBench")
    engine = per_call(binary, "DeliverOneEvent_Engine$", "*EngineEvent(*", 1)
    lua = per_call(binary, "DeliverOneEvent_LuaWorkOnly$", "*::LuaWork(*", 1)
    print("events: engine %.0f, Lua work only %.0f instructions per event, ratio %.2f" % (engine, lua, engine / lua))


def engine_and_anchor(build, binary, cases, calls_per_repetition):
    """Instructions per call of each (benchmark pattern, measured function) case of the binary."""
    path = os.path.join(build, binary)
    return [per_call(path, pattern, function, calls_per_repetition) for pattern, function in cases]


def paths(build):
    engine, anchor = engine_and_anchor(build, "NavigationPathBench", (("FindPath_Engine$", "*EngineSearches*"),
                                                                      ("FindPath_Anchor$", "*AnchorSearches*")), 200)
    print("paths: engine %.0f, plain A* %.0f instructions per path, ratio %.2f" % (engine, anchor, engine / anchor))


def physics(build):
    binary = os.path.join(build, "PhysicsStepBench")
    frames = 300
    for n in (200, 2000):
        with concurrent.futures.ThreadPoolExecutor(2) as pool:
            engine, anchor = pool.map(lambda case: count(binary, case[0], case[1], 1),
                                      (("PhysicsStep_Engine/%d/" % n, "*EngineFrames*"),
                                       ("PhysicsStep_Anchor/%d/" % n, "*AnchorFrames*")))
        print("physics %4d boxes: engine %6.0f, bare ODE %6.0f instructions per body and step, ratio %.3f" %
              (n, engine / (n * frames), anchor / (n * frames), engine / anchor))


def hud(build):
    # One iteration per repetition: one Lua loop of 100,000 set-and-get pairs.
    engine, anchor = engine_and_anchor(build, "HUDPackageBench",
                                       (("SetAndGetPosition_Engine$", "*SetAndGetPosition_Engine*"),
                                        ("SetAndGetPosition_Anchor$", "*SetAndGetPosition_Anchor*")), 100000)
    print("hud: engine %.0f, anchor %.0f instructions per set-and-get pair, ratio %.2f" % (engine, anchor, engine / anchor))


# The game time of a counted demo frame: about what a frame of DemoFrameBench lasts when the
# machine's clock drives it, so that the work that follows game time (physics steps, the
# music's decoding, the particles) weighs in a counted frame what it weighs in a timed one.
DEMO_FRAME_TIME = "0.002"
# DemoSteadyFrame calls per repetition (kSteadyFrames of bench/DemoFrameBench.cpp).
DEMO_STEADY_FRAMES = 60


# Steady frames added to the second run of a demo's count over all threads.
DEMO_EXTRA_FRAMES = 40


def all_threads(binary, extra_env):
    """Instructions of every thread of a whole run, the main thread's and the others' (in the
    demo, Mesa's rasteriser threads)."""
    with tempfile.TemporaryDirectory() as folder:
        out = os.path.join(folder, "cg.out")
        env = dict(os.environ)
        env.update(extra_env)
        env.setdefault("EGL_PLATFORM", "surfaceless")
        env.setdefault("GLIBC_TUNABLES", "glibc.cpu.x86_rep_movsb_threshold=4294967295")
        subprocess.run(["valgrind", "--tool=callgrind", "--separate-threads=yes", "--callgrind-out-file=" + out,
                        binary, "--benchmark_min_time=0"],
                       env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        totals = []
        for path in sorted(glob.glob(out + "-*")):
            with open(path) as f:
                for line in f:
                    m = re.match(r"(summary|totals): (\d+)", line)
                    if m:
                        totals.append(int(m.group(2)))
                        break
        return totals[0], sum(totals[1:])


def demo_cases():
    """Today's demo and, when VEK_DEMO_FORMER names its folder, the former one: each with the
    environment that runs it on the program's own clock."""
    demos = [("today", {})]
    if os.environ.get("VEK_DEMO_FORMER"):
        demos.append(("former", {"VEK_DEMO_SOURCE": os.environ["VEK_DEMO_FORMER"]}))
    return [(name, dict(env, VEK_DEMO_FRAME_TIME=DEMO_FRAME_TIME)) for name, env in demos]


def demo_threads(build):
    """Per steady frame, the instructions of all the demo's threads: two whole runs on the
    program's own clock that differ by DEMO_EXTRA_FRAMES steady frames. The rasteriser's share
    is counted as callgrind counts it (a `rep stos` clear one instruction per element)."""
    binary = os.path.join(build, "DemoFrameBench")
    results = []
    for name, env in demo_cases():
        with concurrent.futures.ThreadPoolExecutor(2) as pool:
            low, high = pool.map(lambda extra: all_threads(binary, dict(env, VEK_DEMO_EXTRA_FRAMES=str(extra))),
                                 (0, DEMO_EXTRA_FRAMES))
        main_thread, others = ((h - l) / DEMO_EXTRA_FRAMES for h, l in zip(high, low))
        results.append(main_thread + others)
        print("demo %-6s: %9.0f instructions per frame in all threads (main %.0f, others %.0f)" %
              (name, main_thread + others, main_thread, others))
    if len(results) == 2:
        print("demo threads: today / former %.2f" % (results[0] / results[1]))


def demo(build):
    binary = os.path.join(build, "DemoFrameBench")
    results = []
    for name, env in demo_cases():
        frame, gl, own = per_call(binary, "DemoFrame", "*DemoSteadyFrame*", DEMO_STEADY_FRAMES, True, env)
        results.append(frame)
        print("demo %-6s: %9.0f instructions per frame (GL side %.0f, own %.0f)" % (name, frame, gl, own))
    if len(results) == 2:
        print("demo: today / former %.2f" % (results[0] / results[1]))


def main(args):
    if not args:
        print(__doc__)
        return 2
    cases = args[1:] or ["scene", "events", "paths", "physics", "hud", "demo"]
    for case in cases:
        {"scene": scene, "events": events, "paths": paths, "physics": physics, "hud": hud, "demo": demo,
         "demo-threads": demo_threads}[case](args[0])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
