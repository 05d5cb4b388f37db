#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Whole runs of vexa against its limits, one row a case: a picture of more pixels than the
limit, a scratch file that would not fit where it goes, a PNG output of a picture without rows.
Each row gives the fault, the status, the message (in each VEXA_MESSAGES table), what the
output holds afterwards, and, where the run has a small tmpfs of its own as /tmp (a private
mount namespace, which needs root), that nothing is left in it and that the run took under a
second. Rows that need the tmpfs are skipped where it cannot be made.

Usage: check_png_limits.py <vexa>
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zlib

from PIL import Image

failures = []
skipped = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)


def chunk(kind, payload):
    return struct.pack(">I", len(payload)) + kind + payload + struct.pack(
        ">I", zlib.crc32(kind + payload) & 0xFFFFFFFF)


def hostile_png(path):
    """8 KB: 2^20 x 2^24 pixels of 1 bit, interlaced, and the start of a stream of zeros."""
    zeros = zlib.compressobj(9).compress(b"\0" * (1 << 24))[:8000]
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" +
                chunk(b"IHDR", struct.pack(">IIBBBBB", 1 << 20, 1 << 24, 1, 0, 0, 0, 1)) +
                chunk(b"IDAT", zeros) + chunk(b"IEND", b""))


def photo(path, size, fmt):
    Image.effect_noise((size, size), 80).convert("RGB").save(path, format=fmt)


def rowless_bmp(path):
    """A 24-bit BMP 4 pixels wide and no rows high."""
    with open(path, "wb") as f:
        f.write(b"BM" + struct.pack("<IHHIIiiHHIIiiII", 54, 0, 0, 54, 40, 4, 0, 1, 24, 0, 0, 0, 0,
                                    0, 0))


# The texts (src/cli/limit_messages.hpp, src/cli/png_messages.hpp): Japanese, then English.
def too_many(limit):
    return ("画素数が上限の%s画素を超えています。" % limit,
            "the picture has more pixels than the limit of %s." % limit)


def no_space(needed):
    return ("一時ファイルの空き容量が足りません（%sバイト必要です）。" % needed,
            "not enough free space for the temporary file (%s bytes needed)." % needed)


NO_ROWS = ("行のない画像はPNG形式で保存できません。", "a PNG cannot hold a picture without rows.")
KEEP = b"keep: the output before the run"

# (fault, input, VEXA_MAX_PIXELS, output, tmpfs size or None, status, (message, named file) or
# None, output kept from before the run: True, or a new one: False)
ROWS = [
    ("an 8 KB interlaced PNG of 2^44 pixels", "hostile.png", None, "out.bmp", "1m", 1,
     (too_many(4294967296), "in"), True),
    ("the same without a pixel limit: its scratch file would need 48 TB", "hostile.png", "0",
     "out.png", "1m", 1, (no_space(3 << 44), "in"), True),
    ("a PNG of 1000 x 1000 whose 3 MB scratch file cannot fit in 2 MiB", "photo.png", None,
     "out.bmp", "2m", 1, (no_space(3000000), "in"), True),
    ("the same PNG with 4 MiB", "photo.png", None, "out.bmp", "4m", 0, None, False),
    ("the same PNG against a limit one pixel below it", "photo.png", "999999", "out.png", None,
     1, (too_many(999999), "in"), True),
    ("the same PNG against a limit of its size", "photo.png", "1000000", "out.png", None, 0, None,
     False),
    ("a BMP of 1000 x 1000 against a limit one pixel below it", "photo.bmp", "999999",
     "out.bmp", None, 1, (too_many(999999), "in"), True),
    ("a BMP without rows written as PNG", "rowless.bmp", None, "out.png", None, 1,
     (NO_ROWS, "out"), True),
    ("a BMP without rows written as PNG, over no file", "rowless.bmp", None, "out.png", None, 1,
     (NO_ROWS, "out"), False),
    ("a BMP without rows written as BMP, as ever", "rowless.bmp", None, "out.bmp", None, 0, None,
     False),
]

# The tmpfs covers /tmp; the old /tmp stays reachable at $OLD_TMP first, so that a checkout
# or build under /tmp still runs (its names are given under $OLD_TMP).
RUNNER = """
mount --bind /tmp "$OLD_TMP" || exit 99
mount -t tmpfs -o size="$1" vexa-scratch /tmp || exit 99
shift
"$@"
status=$?
ls -A /tmp > "$LEFT"
exit $status
"""
OLD_TMP = "/run/vexa-limits-old-tmp-%d" % os.getpid()


def outside_tmp(path):
    """The name by which path is reached once a tmpfs covers /tmp."""
    if path == "/tmp" or path.startswith("/tmp/"):
        return OLD_TMP + path[len("/tmp"):]
    return path


def can_make_tmpfs():
    if shutil.which("unshare") is None or os.geteuid() != 0:
        return False
    result = subprocess.run(["unshare", "-m", "sh", "-c", "mount -t tmpfs -o size=1m x /tmp"],
                            capture_output=True)
    return result.returncode == 0


def run_row(vexa, work, row, messages, tmpfs_ok):
    fault, source, limit, output, tmpfs, status, message, keep = row
    what = "%s [%s]" % (fault, messages or "sjis")
    if tmpfs is not None and not tmpfs_ok:
        skipped.append(what)
        return
    target = os.path.join(work, output)
    if os.path.exists(target):
        os.remove(target)
    if keep:
        with open(target, "wb") as f:
            f.write(KEEP)
    env = {k: v for k, v in os.environ.items() if k not in ("VEXA_MESSAGES", "VEXA_MAX_PIXELS")}
    if messages:
        env["VEXA_MESSAGES"] = messages
    if limit is not None:
        env["VEXA_MAX_PIXELS"] = limit
    name = os.path.join(work, source)
    command = [vexa, "-nomes", name, target]
    left = os.path.join(work, "left-in-tmp")
    if tmpfs is not None:
        env["LEFT"] = outside_tmp(left)
        env["OLD_TMP"] = OLD_TMP
        command = [outside_tmp(vexa), "-nomes", outside_tmp(name), outside_tmp(target)]
        command = ["unshare", "-m", "sh", "-c", RUNNER, "sh", tmpfs] + command
    started = time.monotonic()
    result = subprocess.run(command, capture_output=True, env=env, timeout=600)
    seconds = time.monotonic() - started
    check(result.returncode == status, what + ": status %d" % result.returncode)
    check(result.stdout == b"", what + ": stdout %r" % result.stdout[:200])
    if message is None:
        check(result.stderr == b"", what + ": stderr %r" % result.stderr)
    else:
        (japanese, english), named = message
        named_file = (name if named == "in" else target)
        if tmpfs is not None:
            named_file = outside_tmp(named_file)
        named_file = named_file.encode()
        text = {None: japanese.encode("shift_jis"), "utf-8": japanese.encode(),
                "en": english.encode()}[messages]
        check(result.stderr == named_file + b": " + text + b"\n",
              what + ": stderr %r" % result.stderr)
    exists = os.path.exists(target)
    if status != 0:
        if keep:
            check(exists and open(target, "rb").read() == KEEP, what + ": the output kept")
        else:
            check(not exists, what + ": no output created")
    else:
        head = open(target, "rb").read(8) if exists else b""
        want = b"\x89PNG" if output.endswith(".png") else b"BM"
        check(head.startswith(want), what + ": an output written")
    if tmpfs is not None:
        check(os.path.exists(left) and open(left).read() == "", what + ": nothing left in /tmp")
        if status != 0:
            check(seconds < 1.0, what + ": refused in %.2f s" % seconds)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    vexa = os.path.abspath(sys.argv[1])
    tmpfs_ok = can_make_tmpfs()
    if tmpfs_ok:
        os.makedirs(OLD_TMP, exist_ok=True)
    # Not under /tmp, which the runs with a tmpfs of their own cover.
    work = tempfile.mkdtemp(prefix="vexa-limits-", dir=os.getcwd())
    try:
        hostile_png(os.path.join(work, "hostile.png"))
        photo(os.path.join(work, "photo.png"), 1000, "PNG")
        photo(os.path.join(work, "photo.bmp"), 1000, "BMP")
        rowless_bmp(os.path.join(work, "rowless.bmp"))
        for row in ROWS:
            for messages in (None, "utf-8", "en"):
                run_row(vexa, work, row, messages, tmpfs_ok)
    finally:
        shutil.rmtree(work)
        if os.path.isdir(OLD_TMP):
            os.rmdir(OLD_TMP)
    for what in skipped:
        print("skipped (no private tmpfs):", what)
    if failures:
        print("%d failures" % len(failures))
        return 1
    print("limits: %d rows as they should be" % len(ROWS))
    return 0


if __name__ == "__main__":
    sys.exit(main())
