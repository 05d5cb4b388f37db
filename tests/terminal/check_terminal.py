#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""What the tool prints for the person at a terminal and for the program at a pipe.

Standard output and standard error are a pseudo-terminal or a pipe, under each locale and each
VEXA_MESSAGES value; the bytes expected are worked out here from the rules: a pipe gets what
VEXA_MESSAGES selects (Shift-JIS unless it is utf-8 or en), a terminal without the variable
gets the table of its locale, and a refused command line is explained by one line before the
usage text on a terminal or when the variable is utf-8 or en. Then the reasons for a table of
bad command lines, --version, and a reader of the listing that goes away.

usage: check_terminal.py VEXA [--png] [--jpeg]
"""

import errno
import os
import pty
import struct
import subprocess
import sys
import tempfile
import tty

VEXA = os.path.abspath(sys.argv[1])
PNG = "--png" in sys.argv[2:]
JPEG = "--jpeg" in sys.argv[2:]
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)


def bmp24(width, height, colour):
    """A bottom-up 24-bit BMP, written from the file format alone."""
    stride = (3 * width + 3) & ~3
    rows = b""
    for y in reversed(range(height)):
        row = b"".join(bytes(reversed(colour(x, y))) for x in range(width))
        rows += row + b"\0" * (stride - len(row))
    header = struct.pack("<2sIHHI", b"BM", 54 + len(rows), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(rows), 2835, 2835, 0, 0)
    return header + info + rows


def run(args, cwd, env_changes, out_tty, err_tty, stdout_closed=False):
    """Runs the tool; returns (status, stdout bytes, stderr bytes)."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("LC_ALL", "LC_MESSAGES", "LANG", "VEXA_MESSAGES", "VEXA_THREADS")}
    env.update({k: v for k, v in env_changes.items() if v is not None})
    ends = {}
    for name, on_tty in (("out", out_tty), ("err", err_tty)):
        if on_tty:
            master, slave = pty.openpty()
            tty.setraw(slave)  # no line-feed translation: the bytes as written
        else:
            master, slave = os.pipe()
        ends[name] = (master, slave)
    if stdout_closed:
        os.close(ends["out"][0])
    process = subprocess.Popen([VEXA] + args, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                               stdout=ends["out"][1], stderr=ends["err"][1])
    got = {}
    for name, (master, slave) in ends.items():
        os.close(slave)
    for name, (master, slave) in ends.items():
        if name == "out" and stdout_closed:
            got[name] = b""
            continue
        data = b""
        while True:
            try:
                chunk = os.read(master, 65536)
            except OSError as e:  # a terminal whose other side has closed
                if e.errno != errno.EIO:
                    raise
                chunk = b""
            if not chunk:
                break
            data += chunk
        os.close(master)
        got[name] = data
    return process.wait(), got["out"], got["err"]


# The texts, written here from what each must say.
SJIS, UTF8, EN = "Shift-JIS", "UTF-8", "English"
HEADINGS = {
    "info": ("出力画像ファイル情報", "Output image file information"),
    "system": ("システムカラーパレット作成", "Making the system colour palette"),
    "conversion": ("画像ファイル減色変換", "Reducing the colours of the image file"),
}


def encode(text, table):
    return text.encode("shift_jis") if table == SJIS else text.encode("utf-8")


def heading(key, table):
    japanese, english = HEADINGS[key]
    return b"\n<" + encode(english if table == EN else japanese, table) + b">\n"


def system_run_listing(table, width, height):
    rows = height
    return (heading("info", table)
            + b"Width    : %d\nHeight   : %d\nBit Type : 4\nPal Size : 16\n" % (width, height)
            + heading("system", table) + heading("conversion", table)
            + b"-" * ((rows + 15) // 16) + b"\n"
            + b"*" * len([r for r in range(rows) if r % 16 == 0]) + b"\n")


USAGE_LINES = [
    "usage:\tvexa [options] <infile> <outfile>", "options:",
    "\t-bit <bit>        [4]  1,4,8", "\t-psiz <pal_size>  [16] 2〜64", "\t-sysc", "\t-nomes",
    "\t-pal [<pal>:]<RRGGBB|RGB|x>[,[<pal>:]<RRGGBB|RGB|x>...]",
    "\t-y <y>            [6]  2〜8", "\t-r <r>            [4]  2〜8", "\t-b <b>            [4]  2〜8",
    "\t-f <f>            [1]  0〜10", "\t-l <l>                 1〜20",
    "\t-s <s>            [9]  0〜10",
]


def usage(table):
    text = "".join(line + "\n" for line in USAGE_LINES)
    return encode(text.replace("〜", "-") if table == EN else text, table)


def refusal(table, reason_en, reason_ja, explained):
    reason = b""
    if explained:
        reason = encode((reason_en if table == EN else reason_ja) + "\n", table)
    return reason + usage(table)


LOCALES = {"ja_JP.UTF-8": UTF8, "en_US.UTF-8": EN, "C": EN, "ja_JP.SJIS": SJIS}
CHOSEN = {None: SJIS, "shift-jis": SJIS, "utf-8": UTF8, "en": EN}

with tempfile.TemporaryDirectory() as folder:
    width, height = 24, 40
    with open(os.path.join(folder, "in.bmp"), "wb") as f:
        f.write(bmp24(width, height, lambda x, y: (x * 10, y * 6, (x + y) * 3)))

    # Every locale x terminal or pipe x VEXA_MESSAGES: which table each channel gets.
    for locale, locale_table in LOCALES.items():
        for value, value_table in CHOSEN.items():
            for on_tty in (False, True):
                where = "%s, %s, VEXA_MESSAGES=%s" % (
                    locale, "terminal" if on_tty else "pipe", value or "(unset)")
                env = {"LANG": locale, "VEXA_MESSAGES": value}
                table = locale_table if on_tty and value is None else value_table
                explained = on_tty or value in ("utf-8", "en")
                status, out, err = run(["-sysc", "in.bmp", "out.bmp"], folder, env,
                                       on_tty, on_tty)
                check(status == 0 and err == b"", where + ": a run: status and stderr")
                check(out == system_run_listing(table, width, height),
                      where + ": the listing in %s: %r" % (table, out[:60]))
                status, out, err = run(["-psiz", "65", "in.bmp", "out.bmp"], folder, env,
                                       on_tty, on_tty)
                want = refusal(table, "-psiz takes 2 to 64, not 65",
                               "-psiz には 2〜64を指定します（65 は不可）。", explained)
                check(status == 1 and out == b"", where + ": a refusal: status and stdout")
                check(err == want, where + ": the refusal in %s: %r" % (table, err[:80]))

    # The channels are decided one by one, and the first set one of the variables counts.
    status, out, err = run(["-psiz", "65", "in.bmp", "out.bmp"], folder,
                           {"LANG": "ja_JP.UTF-8"}, True, False)
    check(err == usage(SJIS), "stderr through a pipe keeps Shift-JIS beside a terminal")
    status, out, err = run(["-sysc", "in.bmp", "out.bmp"], folder,
                           {"LANG": "ja_JP.UTF-8"}, False, True)
    check(out == system_run_listing(SJIS, width, height),
          "stdout through a pipe keeps Shift-JIS beside a terminal")
    for env, table in (({"LC_ALL": "C", "LANG": "ja_JP.UTF-8"}, EN),
                       ({"LC_ALL": "", "LC_MESSAGES": "ja_JP.UTF-8", "LANG": "C"}, UTF8),
                       ({"LC_MESSAGES": "", "LANG": "ja_JP.utf8"}, UTF8),
                       ({"LANG": "ja_JP.eucJP"}, EN), ({"LANG": "ja_JP"}, EN),
                       ({"LANG": "ja_JP.CP932"}, SJIS), ({"LANG": "ja_JP.Shift_JIS"}, SJIS),
                       ({}, EN), ({"LANG": "ja_JP.UTF-8", "VEXA_MESSAGES": ""}, UTF8)):
        status, out, err = run(["-sysc", "in.bmp", "out.bmp"], folder, env, True, True)
        check(out == system_run_listing(table, width, height),
              "%s on a terminal gives %s" % (env, table))

    # The reasons for a table of bad command lines, in English and in Japanese.
    reasons = [
        (["-psiz", "65", "a", "b"], "-psiz takes 2 to 64, not 65",
         "-psiz には 2〜64を指定します（65 は不可）。"),
        (["-psiz", "1", "a", "b"], "-psiz takes 2 to 64, not 1",
         "-psiz には 2〜64を指定します（1 は不可）。"),
        (["-bit", "2", "a", "b"], "-bit takes 1, 4 or 8, not 2",
         "-bit には 1、4、8 のいずれかを指定します（2 は不可）。"),
        (["-bit", "65538", "a", "b"], "-bit takes 1, 4 or 8, not 65538 (read as 2)",
         "-bit には 1、4、8 のいずれかを指定します（65538（2 と読みます） は不可）。"),
        (["-y", "9", "a", "b"], "-y takes 1 to 8, not 9",
         "-y には 1〜8を指定します（9 は不可）。"),
        (["-l", "abc", "a", "b"], "-l takes 1 to 20, not abc (read as 0)",
         "-l には 1〜20を指定します（abc（0 と読みます） は不可）。"),
        (["a", "b", "-s", "-1"], "-s takes 0 to 10, not -1",
         "-s には 0〜10を指定します（-1 は不可）。"),
        (["-colors", "16", "a", "b"], "unknown option -colors",
         "-colors は不明なオプションです。"),
        (["--bit", "8", "a", "b"], "unknown option --bit", "--bit は不明なオプションです。"),
        (["-", "a", "b"], "unknown option -", "- は不明なオプションです。"),
        (["a", "b", "-psiz"], "-psiz needs a value after it", "-psiz の後に値がありません。"),
        (["-pal", "FF00001", "a", "b"], "-pal: a comma or the end expected at character 7",
         "-pal: 7 文字目にはコンマか末尾が必要です。"),
        (["-pal", "#F00", "a", "b"], "-pal: a comma or the end expected at character 1",
         "-pal: 1 文字目にはコンマか末尾が必要です。"),
        (["-pal", "0:000,1:1:FFF", "a", "b"], "-pal: a comma or the end expected at character 10",
         "-pal: 10 文字目にはコンマか末尾が必要です。"),
        (["-pal", "F00,300:0F0", "a", "b"], "-pal: slot 300 at character 5 is not from 0 to 255",
         "-pal: パレット番号 300（5 文字目）は 0〜255 の範囲外です。"),
        (["-pal", "3:F00,3:0F0", "a", "b"], "-pal: slot 3 at character 7 is pinned twice",
         "-pal: パレット番号 3（7 文字目）が二度指定されています。"),
        # Around palette files, positions still count in the whole text: the text after the
        # file, and the "@" of a file without a name.
        (["-pal", "@p.gpl,F00;", "a", "b"], "-pal: a comma or the end expected at character 11",
         "-pal: 11 文字目にはコンマか末尾が必要です。"),
        (["-pal", "F00,@", "a", "b"], "-pal: a comma or the end expected at character 5",
         "-pal: 5 文字目にはコンマか末尾が必要です。"),
        (["in.bmp", "out.bmp", "extra.bmp"], "a third file name: extra.bmp",
         "3つ目のファイル名です: extra.bmp"),
        ([], "no input and no output file name", "入力ファイル名と出力ファイル名がありません。"),
        (["-sysc", "in.bmp"], "no output file name", "出力ファイル名がありません。"),
    ]
    for args, reason_en, reason_ja in reasons:
        for value, table in (("en", EN), ("utf-8", UTF8)):
            status, out, err = run(args, folder, {"VEXA_MESSAGES": value}, False, False)
            check(status == 1 and out == b"" and err == refusal(table, reason_en, reason_ja, True),
                  "%s, VEXA_MESSAGES=%s: %r" % (args, value, err.split(b"\n")[0]))
        status, out, err = run(args, folder, {"LANG": "ja_JP.SJIS"}, False, True)
        check(err == refusal(SJIS, reason_en, reason_ja, True),
              "%s on a Shift-JIS terminal: %r" % (args, err.split(b"\n")[0]))
        status, out, err = run(args, folder, {"LANG": "en_US.UTF-8"}, False, False)
        check(status == 1 and err == usage(SJIS), "%s through a pipe: the usage text alone" % args)

    # --help and -h asked for the usage text: no reason, status 1. --version: status 0.
    for args in (["--help"], ["-h"], ["in.bmp", "-h"]):
        for on_tty in (False, True):
            status, out, err = run(args, folder, {"LANG": "C", "VEXA_MESSAGES": None}, False,
                                   on_tty)
            check(status == 1 and out == b"" and err == usage(EN if on_tty else SJIS),
                  "%s: the usage text alone (%s)" % (args, on_tty))
    formats = b", ".join([b"BMP"] + ([b"PNG"] if PNG else []) + ([b"JPEG"] if JPEG else []) +
                         [b"PNM"])
    version = b"vexa 1.0.0\nformats: %s\n" % formats
    for env in ({}, {"VEXA_MESSAGES": "utf-8"}):
        status, out, err = run(["--version"], folder, env, False, False)
        check((status, out, err) == (0, version, b""), "--version: %r %r" % (out, err))

    # VEXA_THREADS that is no number of threads: one warning line, and the run goes on.
    for value in ("abc", "-3", "1025", "4x", " 2", "99999999999999999999"):
        status, out, err = run(["-nomes", "in.bmp", "out.bmp"], folder,
                               {"VEXA_THREADS": value, "VEXA_MESSAGES": "en"}, False, False)
        check((status, out) == (0, b"") and err == (
            "VEXA_THREADS=%s is not a number from 0 to 1024: the threads are chosen "
            "automatically\n" % value).encode(), "VEXA_THREADS=%r: %r" % (value, err))
    for value in ("", "0", "1", "1024", "007"):
        status, out, err = run(["-nomes", "in.bmp", "out.bmp"], folder,
                               {"VEXA_THREADS": value}, False, False)
        check((status, out, err) == (0, b"", b""), "VEXA_THREADS=%r is taken: %r" % (value, err))

    # A reader of the listing that goes away: the output is whole and the status 0. Large
    # enough that the conversion still prints its progress when head has gone.
    big_w, big_h = 1200, 900
    with open(os.path.join(folder, "big.bmp"), "wb") as f:
        f.write(bmp24(big_w, big_h, lambda x, y: ((x * 7) & 255, (y * 5) & 255, (x ^ y) & 255)))
    status, out, err = run(["-nomes", "big.bmp", "quiet.bmp"], folder, {}, False, False)
    check(status == 0, "the quiet run")
    with open(os.path.join(folder, "quiet.bmp"), "rb") as f:
        quiet = f.read()
    shell = subprocess.run(["bash", "-c", '"$0" big.bmp out.bmp | head -1; '
                            'echo "${PIPESTATUS[0]}" >&2', VEXA], cwd=folder,
                           capture_output=True)
    with open(os.path.join(folder, "out.bmp"), "rb") as f:
        check(f.read() == quiet, "| head -1: the output is the whole picture")
    check(shell.stdout == b"\n" and shell.stderr == b"0\n",
          "| head -1: the first line, and status 0: %r %r" % (shell.stdout, shell.stderr))
    status, out, err = run(["big.bmp", "out2.bmp"], folder, {}, False, False, stdout_closed=True)
    written = os.path.join(folder, "out2.bmp")
    check(status == 0 and err == b"" and os.path.exists(written)
          and open(written, "rb").read() == quiet,
          "no reader at all: status %d, %r" % (status, err))
    # The picture itself into the pipe whose reader is gone: a failed write of the picture.
    for name in ("/dev/stdout", "/dev/fd/1"):
        status, out, err = run(["-nomes", "in.bmp", name], folder, {}, False, False,
                               stdout_closed=True)
        check((status, err) == (1, ("%s: %s\n" % (name, os.strerror(errno.EPIPE))).encode()),
              "%s without a reader: %d %r" % (name, status, err))

print("%d failure(s)" % len(failures))
sys.exit(1 if failures else 0)
