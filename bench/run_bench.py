#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Whole-process benchmark of vexa against the peers installed on this machine.

    run_bench.py [--build build/release] [--sizes 1,4,12,48] [--runs 5] [--work DIR]
    run_bench.py --scenarios [--build build/release] [--runs 5] [--work DIR]
    run_bench.py --remap [--build build/release] [--runs 5] [--work DIR]

--remap times a remap to a given 16-colour palette (every slot pinned by -pal @FILE, the palette
that the optimised run saved with -savepal) against the optimised run itself on the 12 MP
photograph, the runs taken in turns, and checks that the remap writes the same bytes as the same
pins given as a -pal text.

--scenarios times vexa against Pillow on the 12 MP photograph, at 16 and at 64 colours, in the
four situations a user meets: both pinned to one processor; every processor free (10 runs, the
median and the slowest); a batch of 36 pictures (the 12 MP one among them) through
`xargs -P <processors>`; one picture while a busy loop holds every processor (vexa also pinned
to one processor under that load, to compare with itself). Beside the batch it times what bounds
it from below: its outputs written, flushed and renamed with nothing computed, and vexa's batch
with its outputs in /dev/shm, where nothing waits for the disk. It prints the load average at its
start, before each situation and at its end, and the share of the processor time that the host
gave to other work in each situation (steal, from /proc/stat). Each timed run or batch starts
after a sync, so that none waits behind the writing another one left to the system.

Needs /usr/bin/time (Debian's time package).  Generates photo-like inputs (24-bit pictures of about 1, 4, 12 and 48 megapixels, and 8-bit and
4-bit ones of 12 megapixels) with bench's own generator, then times, warm cache, each a median
of several runs with the peak resident memory of the process:
  - vexa at 2, 16 and 64 colours and with -sysc (its progress text going to /dev/null);
  - ImageMagick, /usr/bin/convert -dither FloydSteinberg -colors 16, when installed;
  - Pillow under /usr/bin/python3: quantize(16, FASTOCTREE), then quantize(palette=...,
    dither=FLOYDSTEINBERG), when installed;
and prints a table with each peer's time as a multiple of vexa's at the same colour count,
the per-megapixel time of every size, and the per-phase times of vexa_phases.
"""

import argparse
import concurrent.futures
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

PILLOW_SCRIPT = r"""
import sys
from PIL import Image
image = Image.open(sys.argv[1]).convert("RGB")
palette = image.quantize(int(sys.argv[3]), method=Image.Quantize.FASTOCTREE)
image.quantize(palette=palette, dither=Image.Dither.FLOYDSTEINBERG).save(sys.argv[2])
"""

SIZES = {1: (1152, 864), 4: (2304, 1728), 12: (4000, 3000), 48: (8000, 6000)}


def measure(argv, runs, work):
    """Median wall time (s) and the largest peak resident set (MB) over runs, after a warm-up.

    The peak comes from /usr/bin/time: a child forked from this interpreter would report the
    interpreter's own size as its peak.
    """
    times = []
    peak = 0
    report = os.path.join(work, "peak.txt")
    for k in range(runs + 1):
        start = time.perf_counter()
        proc = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report] + argv,
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE)
        elapsed = time.perf_counter() - start
        if proc.returncode != 0:
            raise RuntimeError("%s failed: %s" % (" ".join(argv),
                                                  proc.stderr.decode(errors="replace")))
        if k > 0:  # the first run only warms the cache
            times.append(elapsed)
            with open(report) as f:
                peak = max(peak, int(f.read().split()[-1]) / 1024.0)
    return statistics.median(times), peak


def wall(argv, env=None):
    """Wall time (s) of one run, its output thrown away.

    The disk is synced first, outside the timing: a tool that leaves its output for the system
    to write later (Pillow does) would otherwise have that writing land in the next run's time,
    and a run that flushes its own output would wait behind it.
    """
    os.sync()
    start = time.perf_counter()
    proc = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, env=env)
    elapsed = time.perf_counter() - start
    if proc.returncode != 0:
        raise RuntimeError("%s failed: %s" % (" ".join(argv), proc.stderr.decode(errors="replace")))
    return elapsed


def load_average():
    return " ".join(open("/proc/loadavg").read().split()[:3])


def processor_times():
    """The guest's busy time and the host's steal so far (clock ticks, /proc/stat), or None."""
    try:
        with open("/proc/stat") as f:
            ticks = [int(x) for x in f.readline().split()[1:]]
    except (OSError, ValueError):
        return None
    if len(ticks) < 8:
        return None
    # user, nice, system, irq and softirq; then steal: time the host gave to other work while
    # the guest had work for the processor.
    return ticks[0] + ticks[1] + ticks[2] + ticks[5] + ticks[6], ticks[7]


def steal_share(start, end):
    if start is None or end is None:
        return "not known"
    busy = end[0] - start[0]
    steal = end[1] - start[1]
    return "%.0f %%" % (100.0 * steal / (busy + steal)) if busy + steal > 0 else "0 %"


def writing_alone(paths, sizes, workers):
    """Seconds to write each size's bytes beside its path, flush them and rename them over the
    file written there before, `workers` at a time: the disk's part of a batch, nothing else.
    """
    block = memoryview(bytes(1 << 20))

    def write_one(path, size, final):
        temporary = path + ".floor.tmp"
        fd = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
        try:
            left = size
            while left > 0:
                left -= os.write(fd, block[:min(left, len(block))])
            if final:
                os.fsync(fd)
        finally:
            os.close(fd)
        os.replace(temporary, path + ".floor")

    with concurrent.futures.ThreadPoolExecutor(workers) as pool:
        # The first pass makes the files that the timed one replaces, as the batch's runs do.
        list(pool.map(lambda job: write_one(job[0], job[1], False), zip(paths, sizes)))
        os.sync()
        start = time.perf_counter()
        list(pool.map(lambda job: write_one(job[0], job[1], True), zip(paths, sizes)))
        elapsed = time.perf_counter() - start
    for path in paths:
        os.remove(path + ".floor")
    return elapsed


def memory_folder(needed):
    """A new folder in /dev/shm with room for `needed` bytes twice over, or None."""
    try:
        info = os.statvfs("/dev/shm")
    except OSError:
        return None
    if info.f_bavail * info.f_frsize < 2 * needed:
        return None
    try:
        return tempfile.mkdtemp(prefix="vexa-bench-", dir="/dev/shm")
    except OSError:
        return None


def batch_pictures(make_photo, work):
    """The batch's 36 pictures in work, made when missing: the 12 MP photograph first, then 35
    others of 1 to 4 megapixels."""
    photo = os.path.join(work, "photo12.bmp")
    batch = [photo]
    shapes = [(1152, 864), (1600, 1200), (2304, 1728)]
    for k in range(35):
        batch.append(os.path.join(work, "batch%02d.bmp" % k))
    for path, (width, height), seed in [(photo, SIZES[12], 1)] + [
            (batch[k + 1], shapes[k % 3], k + 2) for k in range(35)]:
        if not os.path.exists(path):
            subprocess.run([make_photo, path, str(width), str(height), "24", str(seed)],
                           check=True)
    return batch


def scenarios(opts, vexa, make_photo, work):
    """The four situations of a user, vexa against Pillow, printed as one table."""
    script = os.path.join(work, "pillow_quantize.py")
    with open(script, "w") as f:
        f.write(PILLOW_SCRIPT)
    batch = batch_pictures(make_photo, work)
    photo = batch[0]
    out_dir = os.path.join(work, "out")
    os.makedirs(out_dir, exist_ok=True)
    out = os.path.join(out_dir, "out.bmp")
    cpus = sorted(os.sched_getaffinity(0))
    one = str(cpus[-1])
    nproc = len(cpus)
    python = "/usr/bin/python3"

    def vexa_argv(colours, path=photo):
        return [vexa, "-psiz", colours, path, out]

    def pillow_argv(colours, path=photo):
        return [python, script, path, out, colours]

    def median_of(argv, runs, prefix=()):
        wall(list(prefix) + argv)  # warm-up
        times = sorted(wall(list(prefix) + argv) for _ in range(runs))
        return times

    print("vexa against Pillow in four situations, 12 MP 24-bit photograph (4000 x 3000)")
    print("processors usable: %d; load average at the start: %s" % (nproc, load_average()))
    rows = []  # (situation, colours, vexa text, pillow text, ratio text, target)
    one_cpu = {}
    steal = []  # (situation, share of steal in it)
    started = processor_times()
    for colours in ("16", "64"):
        print("one processor, %s colours (load average %s)" % (colours, load_average()))
        sys.stdout.flush()
        v = []
        p = []
        # Alternated, so that both meet the same moments of the machine.
        for _ in range(opts.runs):
            v.append(wall(["taskset", "-c", one] + vexa_argv(colours)))
            p.append(wall(["taskset", "-c", one] + pillow_argv(colours)))
        vm = statistics.median(v)
        pm = statistics.median(p)
        one_cpu[colours] = vm
        rows.append(("one processor (taskset -c %s)" % one, colours, "%.3f" % vm, "%.3f" % pm,
                     "%.1f" % (pm / vm), ">= 3" if colours == "16" else ">= 2.5"))
    steal.append(("one processor", steal_share(started, processor_times())))
    started = processor_times()
    for colours in ("16", "64"):
        print("every processor, %s colours (load average %s)" % (colours, load_average()))
        sys.stdout.flush()
        v = []
        p = []
        for k in range(10):
            v.append(wall(vexa_argv(colours)))
            if k < max(3, opts.runs):
                p.append(wall(pillow_argv(colours)))
        v.sort()
        pm = statistics.median(p)
        rows.append(("every processor: median of 10", colours, "%.3f" % statistics.median(v),
                     "%.3f" % pm, "%.1f" % (pm / statistics.median(v)), ">= 8"))
        rows.append(("every processor: slowest of 10", colours, "%.3f" % v[-1], "%.3f" % pm,
                     "%.1f" % (pm / v[-1]), ">= 8"))
    steal.append(("every processor", steal_share(started, processor_times())))
    started = processor_times()
    for colours in ("16", "64"):
        print("batch of %d through xargs -P %d, %s colours (load average %s)"
              % (len(batch), nproc, colours, load_average()))
        sys.stdout.flush()
        # The pictures by name, run in their folder: an output's name is made from its input's.
        lists = os.path.join(work, "batch.txt")
        with open(lists, "w") as f:
            f.write("\n".join(os.path.basename(path) for path in batch) + "\n")

        def run_batch(tool, vexa_output="{}.vexa-out.bmp"):
            os.sync()  # as in wall(): no other run's writing left for this one to wait behind
            start = time.perf_counter()
            with open(lists) as names:
                if tool == "vexa":
                    argv = ["xargs", "-P", str(nproc), "-I", "{}", vexa, "-psiz", colours, "{}",
                            vexa_output]
                else:
                    argv = ["xargs", "-P", str(nproc), "-I", "{}", python, script, "{}",
                            "{}.pil-out.bmp", colours]
                subprocess.run(argv, stdin=names, stdout=subprocess.DEVNULL, check=True,
                               cwd=work)
            return time.perf_counter() - start

        v = []
        p = []
        runs = max(1, min(opts.runs, 3))
        for _ in range(runs):
            v.append(run_batch("vexa"))
            p.append(run_batch("pillow"))
        vm = statistics.median(v)
        pm = statistics.median(p)
        rows.append(("batch: %d pictures, xargs -P %d" % (len(batch), nproc), colours,
                     "%.3f" % vm, "%.3f" % pm, "%.1f" % (pm / vm), ">= 3"))
        # What bounds the batch from below: the same outputs written, flushed and renamed with
        # nothing computed, and vexa's batch with its outputs in memory, where nothing waits
        # for the disk. Pillow's time over each is the most the ratio could be.
        sizes = [os.path.getsize(path + ".vexa-out.bmp") for path in batch]
        floor = statistics.median(writing_alone(batch, sizes, nproc) for _ in range(runs))
        rows.append(("batch: its outputs' writing alone, %d at a time" % nproc, colours,
                     "%.3f" % floor, "%.3f" % pm, "%.1f" % (pm / floor), ""))
        memory = memory_folder(sum(sizes))
        if memory is not None:
            try:
                in_memory = [run_batch("vexa", os.path.join(memory, "{}")) for _ in range(runs)]
            finally:
                shutil.rmtree(memory, ignore_errors=True)
            mm = statistics.median(in_memory)
            rows.append(("batch: vexa with its outputs in memory (/dev/shm)", colours,
                         "%.3f" % mm, "%.3f" % pm, "%.1f" % (pm / mm), ""))
        for path in batch:
            for suffix in (".vexa-out.bmp", ".pil-out.bmp"):
                if os.path.exists(path + suffix):
                    os.remove(path + suffix)
    steal.append(("batch", steal_share(started, processor_times())))
    loops = [subprocess.Popen(["/bin/sh", "-c", "while :; do :; done"]) for _ in range(nproc)]
    try:
        time.sleep(1.0)
        started = processor_times()
        for colours in ("16", "64"):
            print("a busy loop on every processor, %s colours (load average %s)"
                  % (colours, load_average()))
            sys.stdout.flush()
            v = []
            v1 = []
            p = []
            for _ in range(opts.runs):
                v.append(wall(vexa_argv(colours)))
                v1.append(wall(["taskset", "-c", one] + vexa_argv(colours)))
                p.append(wall(pillow_argv(colours)))
            vm = statistics.median(v)
            v1m = statistics.median(v1)
            pm = statistics.median(p)
            rows.append(("busy loops: vexa free / pinned to one (%.3f s)" % v1m, colours,
                         "%.3f" % vm, "%.3f" % pm, "%.2f of pinned" % (vm / v1m), "<= 1.25"))
            rows.append(("busy loops: Pillow / vexa", colours, "%.3f" % vm, "%.3f" % pm,
                         "%.1f" % (pm / vm), ""))
        steal.append(("busy loops", steal_share(started, processor_times())))
    finally:
        for loop in loops:
            loop.kill()
        for loop in loops:
            loop.wait()
    print()
    print("| situation | colours | vexa (s) | Pillow (s) | Pillow / vexa | target |")
    print("|---|---|---|---|---|---|")
    for row in rows:
        print("| %s | %s | %s | %s | %s | %s |" % row)
    print()
    print("one processor, for comparison: vexa %s s at 16 colours, %s s at 64"
          % ("%.3f" % one_cpu["16"], "%.3f" % one_cpu["64"]))
    # A guest's threads lose their processors to the host without the guest seeing it in its
    # load: the threaded runs then slow down much more than the single-threaded ones.
    print("host steal, as a share of the processor time the runs asked for: %s"
          % ", ".join("%s %s" % item for item in steal))
    print("load average at the end: %s" % load_average())
    return 0


def remap(opts, vexa, make_photo, work):
    """The remap to a saved palette against the optimised run that saved it."""
    width, height = SIZES[12]
    photo = os.path.join(work, "photo12.bmp")
    if not os.path.exists(photo):
        subprocess.run([make_photo, photo, str(width), str(height), "24", "1"], check=True)
    palette = os.path.join(work, "given.gpl")
    out = os.path.join(work, "out.bmp")
    subprocess.run([vexa, "-nomes", "-psiz", "16", "-savepal", palette, photo, out], check=True)
    with open(palette) as f:
        colours = [line.split()[:3] for line in f.read().splitlines()[4:]]
    text = ",".join("%02X%02X%02X" % tuple(int(v) for v in c) for c in colours)
    runs = {
        "optimised (-psiz 16)": [vexa, "-psiz", "16", photo, out],
        "remap (-pal @given.gpl)": [vexa, "-pal", "@" + palette, photo, out],
        "remap (-pal as text, -psiz 16)": [vexa, "-pal", text, "-psiz", "16", photo, out],
    }
    outputs = {}
    for label, argv in runs.items():
        subprocess.run(argv[:-1] + [out + "." + str(len(outputs))], check=True,
                       stdout=subprocess.DEVNULL)
        with open(out + "." + str(len(outputs)), "rb") as f:
            outputs[label] = f.read()
    labels = list(runs)
    print("remap to a given palette, 12 MP photograph, %d runs each in turns" % opts.runs)
    print("processors usable: %d, load average at the start: %s"
          % (len(os.sched_getaffinity(0)), load_average()))
    print("remap from the file and from the text give the same bytes: %s"
          % (outputs[labels[1]] == outputs[labels[2]]))
    times = {label: [] for label in labels}
    for _ in range(opts.runs):
        for label in labels:
            times[label].append(wall(runs[label]))
    base = statistics.median(times[labels[0]])
    print()
    print("| run | median (s) | slowest (s) | time / optimised |")
    print("|---|---|---|---|")
    for label in labels:
        median = statistics.median(times[label])
        print("| %s | %.3f | %.3f | %.2f |" % (label, median, max(times[label]), median / base))
    print()
    print("load average at the end: %s" % load_average())
    return 0


def peers_available():
    peers = []
    if os.path.exists("/usr/bin/convert"):
        peers.append("imagemagick")
    probe = subprocess.run(["/usr/bin/python3", "-c", "import PIL"], capture_output=True) \
        if os.path.exists("/usr/bin/python3") else None
    if probe is not None and probe.returncode == 0:
        peers.append("pillow")
    return peers


def peer_argv(peer, infile, outfile, colours, script):
    if peer == "imagemagick":
        return ["/usr/bin/convert", infile, "-dither", "FloydSteinberg", "-colors", str(colours),
                "BMP3:" + outfile]
    return ["/usr/bin/python3", script, infile, outfile, str(colours)]


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument("--build", default=os.path.join(here, "..", "build", "release"),
                        help="build folder holding vexa and bench/ (default build/release)")
    parser.add_argument("--sizes", default="1,4,12,48", help="24-bit sizes in megapixels")
    parser.add_argument("--runs", type=int, default=5, help="timed runs per measurement")
    parser.add_argument("--peer-sizes", default="12",
                        help="sizes on which the peers run too (they are slow)")
    parser.add_argument("--no-indexed", action="store_true", help="skip the 8- and 4-bit inputs")
    parser.add_argument("--no-phases", action="store_true", help="skip the per-phase table")
    parser.add_argument("--work", help="folder for the inputs (kept; default a temporary one)")
    parser.add_argument("--remap", action="store_true",
                        help="a remap to a saved palette against the optimised run (see above)")
    parser.add_argument("--scenarios", action="store_true",
                        help="vexa against Pillow in the four situations of a user (see above)")
    opts = parser.parse_args()

    vexa = os.path.abspath(os.path.join(opts.build, "vexa"))
    make_photo = os.path.join(opts.build, "bench", "vexa_make_photo")
    phases = os.path.join(opts.build, "bench", "vexa_phases")
    work = os.path.abspath(opts.work or tempfile.mkdtemp(prefix="vexa-bench-"))
    os.makedirs(work, exist_ok=True)
    if opts.remap:
        try:
            return remap(opts, vexa, make_photo, work)
        finally:
            if not opts.work:
                shutil.rmtree(work, ignore_errors=True)
    if opts.scenarios:
        try:
            return scenarios(opts, vexa, make_photo, work)
        finally:
            if not opts.work:
                shutil.rmtree(work, ignore_errors=True)
    script = os.path.join(work, "pillow_quantize.py")
    with open(script, "w") as f:
        f.write(PILLOW_SCRIPT)

    sizes = [int(s) for s in opts.sizes.split(",") if s]
    peer_sizes = {int(s) for s in opts.peer_sizes.split(",") if s}
    inputs = []  # (label, path, megapixels, bits)
    for mp in sizes:
        width, height = SIZES[mp]
        inputs.append(("%d MP 24-bit" % mp, os.path.join(work, "photo%d.bmp" % mp), mp, 24))
    if not opts.no_indexed:
        inputs.append(("12 MP 8-bit", os.path.join(work, "photo12_8.bmp"), 12, 8))
        inputs.append(("12 MP 4-bit", os.path.join(work, "photo12_4.bmp"), 12, 4))
    for label, path, mp, bits in inputs:
        if not os.path.exists(path):
            width, height = SIZES[mp]
            subprocess.run([make_photo, path, str(width), str(height), str(bits), "1"], check=True)

    peers = peers_available()
    out = os.path.join(work, "out.bmp")
    print("vexa benchmark: median of %d runs after a warm-up, wall time of the whole process"
          % opts.runs)
    print("peers found: %s" % (", ".join(peers) if peers else "none"))
    print("processors usable: %d, load average at the start: %s"
          % (len(os.sched_getaffinity(0)), " ".join(open("/proc/loadavg").read().split()[:3])))
    print()
    header = "| input | tool | colours | time (s) | s per MP | peak memory (MB) | peer / vexa |"
    print(header)
    print("|---|---|---|---|---|---|---|")
    vexa_times = {}
    per_mp = {}
    for label, path, mp, bits in inputs:
        megapixels = SIZES[mp][0] * SIZES[mp][1] / 1e6
        for colours, extra in (("2", ["-psiz", "2"]), ("16", ["-psiz", "16"]),
                               ("64", ["-psiz", "64"]), ("16 sysc", ["-sysc"])):
            seconds, peak = measure([vexa] + extra + [path, out], opts.runs, work)
            vexa_times[(label, colours)] = seconds
            per_mp[(label, colours)] = seconds / megapixels
            print("| %s | vexa | %s | %.3f | %.4f | %.1f | |"
                  % (label, colours, seconds, seconds / megapixels, peak))
            sys.stdout.flush()
        if mp in peer_sizes and bits == 24:
            for peer in peers:
                for colours in ("16", "64"):
                    seconds, peak = measure(peer_argv(peer, path, out, colours, script),
                                            max(1, min(opts.runs, 3)), work)
                    ratio = seconds / vexa_times[(label, colours)]
                    print("| %s | %s | %s | %.3f | %.4f | %.1f | %.1fx |"
                          % (label, peer, colours, seconds, seconds / megapixels, peak, ratio))
                    sys.stdout.flush()

    # Linearity: time per megapixel of the largest size against the smallest.
    labels = ["%d MP 24-bit" % mp for mp in sizes]
    if len(labels) > 1:
        print()
        for colours in ("2", "16", "64", "16 sysc"):
            first = per_mp[(labels[0], colours)]
            last = per_mp[(labels[-1], colours)]
            print("per-MP time at %s colours, %s against %s: %+.1f %%"
                  % (colours, labels[-1], labels[0], 100.0 * (last / first - 1.0)))

    if not opts.no_phases and os.path.exists(phases):
        for mp in sizes:
            if mp != 12 and len(sizes) > 1:
                continue
            path = os.path.join(work, "photo%d.bmp" % mp)
            for extra in (["-psiz", "16"], ["-psiz", "64"]):
                print()
                print("phases, %d MP 24-bit, %s (median of %d):"
                      % (mp, " ".join(extra), opts.runs))
                result = subprocess.run([phases, "-repeat", str(opts.runs)] + extra + [path],
                                        capture_output=True, text=True, check=True)
                print(result.stdout.rstrip())
    print()
    print("load average at the end: %s" % " ".join(open("/proc/loadavg").read().split()[:3]))
    if not opts.work:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
