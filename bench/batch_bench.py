#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The batch mode against the ways a user converts a folder without it.

    batch_bench.py [--build build/release] [--runs 3] [--colours 16,64] [--work DIR]

On the batch of run_bench.py --scenarios (the 12 MP photograph and 35 pictures of 1 to 4
megapixels, made by bench's generator), at each colour count:

  - checks that `vexa -psiz N -o DIR IN...` writes, for every input, the same bytes as the
    single run `vexa -psiz N IN OUT`;
  - times, in turns and each after a sync, so that all meet the same moments of the machine:
      `vexa -o`            one process for the whole batch;
      `xargs -P`           one vexa process per picture, as many at once as processors;
      Pillow, Pool         one Python process whose multiprocessing.Pool (one worker per
                           processor) opens each picture, quantizes it (FASTOCTREE), maps it
                           to that palette with Floyd-Steinberg dithering and saves a BMP: what
                           a user of Pillow would write for a folder;
    with every output in one folder beside the inputs, on the same disk;
  - times the floor: the outputs' bytes written, flushed and renamed, with nothing computed,
    as many at once as processors (vexa flushes each output before its rename; Pillow does
    not flush, so its time may fall below that floor);
  - measures the peak resident memory of the `vexa -o` batch (/usr/bin/time -v) beside a
    single run's.

It prints the load average before each step and the host's steal share (from /proc/stat).
Needs /usr/bin/time and Pillow under /usr/bin/python3.
"""

import argparse
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_bench  # noqa: E402  (the batch's pictures, the floor, the load and steal readers)

PILLOW_POOL = r"""
import os
import sys
from multiprocessing import Pool
from PIL import Image


def one(job):
    source, target, colours = job
    image = Image.open(source).convert("RGB")
    palette = image.quantize(colours, method=Image.Quantize.FASTOCTREE)
    image.quantize(palette=palette, dither=Image.Dither.FLOYDSTEINBERG).save(target)


if __name__ == "__main__":
    colours, folder, workers = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
    jobs = [(name, os.path.join(folder, os.path.basename(name)), colours)
            for name in sys.argv[4:]]
    with Pool(workers) as pool:
        pool.map(one, jobs, chunksize=1)
"""


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def timed(argv, cwd=None, stdin=None):
    """Wall time and processor time (user and system, every process of the run) in seconds."""
    os.sync()
    cpu = children_cpu()
    start = time.perf_counter()
    proc = subprocess.run(argv, cwd=cwd, stdin=stdin if stdin is not None else subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - start
    if proc.returncode != 0:
        raise RuntimeError("%s failed: %s" % (" ".join(argv[:6]),
                                              proc.stderr.decode(errors="replace")))
    return elapsed, children_cpu() - cpu


def peak_mb(argv):
    """Largest resident set of a run in MB, from /usr/bin/time -v."""
    proc = subprocess.run(["/usr/bin/time", "-v"] + argv, stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=True)
    for line in proc.stderr.decode(errors="replace").splitlines():
        if "Maximum resident set size" in line:
            return int(line.split(":")[-1]) / 1024.0
    raise RuntimeError("no peak memory in /usr/bin/time's report")


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument("--build", default=os.path.join(here, "..", "build", "release"))
    parser.add_argument("--runs", type=int, default=3, help="timed runs of each batch")
    parser.add_argument("--colours", default="16,64")
    parser.add_argument("--work", help="folder for the pictures (kept; default a temporary one)")
    parser.add_argument("--before", help="another build's vexa whose -o batch is timed too")
    opts = parser.parse_args()
    vexa = os.path.abspath(os.path.join(opts.build, "vexa"))
    make_photo = os.path.join(opts.build, "bench", "vexa_make_photo")
    work = os.path.abspath(opts.work or tempfile.mkdtemp(prefix="vexa-batch-"))
    os.makedirs(work, exist_ok=True)
    try:
        return measure(opts, vexa, make_photo, work)
    finally:
        if not opts.work:
            shutil.rmtree(work, ignore_errors=True)


def measure(opts, vexa, make_photo, work):
    batch = run_bench.batch_pictures(make_photo, work)
    names = [os.path.basename(path) for path in batch]
    nproc = len(os.sched_getaffinity(0))
    script = os.path.join(work, "pillow_pool.py")
    with open(script, "w") as f:
        f.write(PILLOW_POOL)
    lists = os.path.join(work, "batch.txt")
    with open(lists, "w") as f:
        f.write("\n".join(names) + "\n")
    tools = ["o", "xargs", "pillow"] + (["before"] if opts.before else [])
    folders = {tool: os.path.join(work, "out-" + tool) for tool in tools}
    for folder in folders.values():
        os.makedirs(folder, exist_ok=True)
    python = "/usr/bin/python3"
    megapixels = 0.0
    for path in batch:
        with open(path, "rb") as f:
            head = f.read(26)
        megapixels += int.from_bytes(head[18:22], "little") * \
            abs(int.from_bytes(head[22:26], "little", signed=True)) / 1e6
    print("batch of %d pictures (%.1f megapixels), %d processors usable, load average %s"
          % (len(batch), megapixels, nproc, run_bench.load_average()))
    rows = []
    steal = []
    for colours in opts.colours.split(","):
        def run(tool):
            if tool in ("o", "before"):
                return timed([vexa if tool == "o" else os.path.abspath(opts.before), "-psiz",
                              colours, "-o", folders[tool]] + names, cwd=work)
            if tool == "xargs":
                with open(lists) as stdin:
                    return timed(["xargs", "-P", str(nproc), "-I", "{}", vexa, "-psiz", colours,
                                  "{}", os.path.join(folders["xargs"], "{}")],
                                 cwd=work, stdin=stdin)
            return timed([python, script, colours, folders["pillow"], str(nproc)] + names,
                         cwd=work)

        # The same bytes: every output of the batch against its single run.
        run("o")
        run("xargs")
        same = 0
        for name in names:
            with open(os.path.join(folders["o"], name), "rb") as a, \
                    open(os.path.join(folders["xargs"], name), "rb") as b:
                same += a.read() == b.read()
        print("%s colours: %d of %d outputs of vexa -o identical to their single runs"
              % (colours, same, len(names)))
        print("%s colours: timing, load average %s" % (colours, run_bench.load_average()))
        sys.stdout.flush()
        times = {tool: [] for tool in tools}
        cpu = {tool: [] for tool in tools}
        started = run_bench.processor_times()
        run("pillow")  # warm-up: Python's modules in the cache
        for _ in range(opts.runs):
            for tool in tools:
                elapsed, processor = run(tool)
                times[tool].append(elapsed)
                cpu[tool].append(processor)
        steal.append((colours, run_bench.steal_share(started, run_bench.processor_times())))
        outputs = [os.path.join(folders["o"], name) for name in names]
        sizes = [os.path.getsize(path) for path in outputs]
        floor = statistics.median(run_bench.writing_alone(outputs, sizes, nproc)
                                  for _ in range(opts.runs))
        median = {tool: statistics.median(t) for tool, t in times.items()}
        median_cpu = {tool: statistics.median(t) for tool, t in cpu.items()}
        batch_peak = max(peak_mb([vexa, "-psiz", colours, "-o", folders["o"]] +
                                 [os.path.join(work, n) for n in names]) for _ in range(2))
        single_peak = peak_mb([vexa, "-psiz", colours, batch[0],
                               os.path.join(folders["xargs"], names[0])])
        rows.append((colours, median, times, floor, batch_peak, single_peak, same,
                     run_bench.load_average(), median_cpu))
    print()
    print("| colours | vexa -o (s) | xargs -P %d vexa (s) | Pillow Pool(%d) (s) "
          "| outputs' writing alone (s) | xargs / -o | Pillow / -o | -o / floor "
          "| peak -o (MB) | peak single 12 MP (MB) | load after |" % (nproc, nproc))
    print("|---|---|---|---|---|---|---|---|---|---|---|")
    for colours, median, times, floor, batch_peak, single_peak, same, load, _ in rows:
        print("| %s | %.3f | %.3f | %.3f | %.3f | %.2f | %.1f | %.1f | %.1f | %.1f | %s |"
              % (colours, median["o"], median["xargs"], median["pillow"], floor,
                 median["xargs"] / median["o"], median["pillow"] / median["o"],
                 median["o"] / floor, batch_peak, single_peak, load))
    print()
    print("| colours | processor time (s): vexa -o | xargs vexa | Pillow | xargs / -o |"
          + (" wall: earlier build's -o (s) | earlier / -o |" if opts.before else ""))
    print("|---|---|---|---|---|" + ("---|---|" if opts.before else ""))
    for colours, median, times, *_, median_cpu in rows:
        print("| %s | %.3f | %.3f | %.3f | %.2f |" % (
            colours, median_cpu["o"], median_cpu["xargs"], median_cpu["pillow"],
            median_cpu["xargs"] / median_cpu["o"]) + (" %.3f | %.2f |" % (
                median["before"], median["before"] / median["o"]) if opts.before else ""))
    print()
    for colours, median, times, *_ in rows:
        print("%s colours, every run (wall, s): %s" % (colours, "; ".join(
            "%s %s" % (tool, " ".join("%.3f" % t for t in times[tool])) for tool in times)))
    print("targets at 16 colours: xargs / -o >= 1.3, Pillow / -o >= 4; peak of -o < 64 MB")
    print("host steal: %s" % ", ".join("%s colours %s" % item for item in steal))
    print("load average at the end: %s" % run_bench.load_average())
    return 0


if __name__ == "__main__":
    sys.exit(main())
