#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs the README's examples, so that they cannot go stale.

Every fenced block in sh, python or cpp runs in a scratch folder (its home too), with the
build's vexa first on PATH, its module on PYTHONPATH, build/release leading to the build tree,
and photo.png and in.bmp made from the sample picture; a cpp block is compiled against the
build's library and run there. A block that changes the system (packages, the build itself) is
marked by the line before it, "<!-- not run: why -->"; an unmarked block that would do so is an
error, and the install section's commands must stand in .ci/run as they are. The README also
stays under 250 lines, and every file it links to exists.

usage: check_readme.py README BUILD_DIR
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

from PIL import Image

readme_path, build = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
source = os.path.dirname(readme_path)
text = open(readme_path, encoding="utf-8").read()
lines = text.split("\n")
failures = []


def fail(what):
    failures.append(what)
    print("FAIL:", what)


if len(lines) - (1 if text.endswith("\n") else 0) >= 250:
    fail("the README has %d lines; keep it under 250 and move details to docs/" % len(lines))

for target in re.findall(r"\]\(([^)#:]+)(?:#[^)]*)?\)", text):
    if not os.path.exists(os.path.join(source, target)):
        fail("a link to %s, which does not exist" % target)

blocks = []  # (language, first line number, code, marked)
i = 0
while i < len(lines):
    opening = re.match(r"^```(\w*)\s*$", lines[i])
    if not opening:
        i += 1
        continue
    start = i
    i += 1
    while i < len(lines) and not lines[i].startswith("```"):
        i += 1
    before = next((lines[k] for k in range(start - 1, -1, -1) if lines[k].strip()), "")
    blocks.append((opening.group(1), start + 1, "\n".join(lines[start + 1:i]) + "\n",
                   before.startswith("<!-- not run:")))
    i += 1

# The install section's commands are not run here, but CI runs them as they stand.
ci = open(os.path.join(source, ".ci", "run"), encoding="utf-8").read().split("\n")
install_start = next((n for n, l in enumerate(lines) if l.startswith("## Install")), None)
install_end = next((n for n, l in enumerate(lines) if install_start is not None
                    and n > install_start and l.startswith("## ")), len(lines))
for language, line, code, marked in blocks:
    if install_start is not None and install_start < line <= install_end and language == "sh":
        for command in code.strip().split("\n"):
            if command not in ci:
                fail("line %d: .ci/run does not run the install command %r" % (line, command))

changes_the_system = re.compile(
    r"\bsudo\b|apt-get|install-deps|cmake --(preset|build|workflow)|max_total_time")
ran = 0
for language, line, code, marked in blocks:
    if language not in ("sh", "python", "cpp") or marked:
        continue
    if changes_the_system.search(code):
        fail("line %d: a block that changes the system; mark it <!-- not run: why -->" % line)
        continue
    with tempfile.TemporaryDirectory() as scratch:
        os.makedirs(os.path.join(scratch, "build"))
        os.symlink(build, os.path.join(scratch, "build", "release"))
        os.symlink(os.path.join(source, "examples"), os.path.join(scratch, "examples"))
        shutil.copy(os.path.join(build, "sample.bmp"), os.path.join(scratch, "in.bmp"))
        Image.open(os.path.join(build, "sample.bmp")).convert("RGB").save(
            os.path.join(scratch, "photo.png"))
        env = dict(os.environ, HOME=scratch, PATH=build + ":/usr/bin:" + os.environ["PATH"],
                   PYTHONPATH=os.path.join(build, "python"))
        for name in ("VEXA_MESSAGES", "VEXA_THREADS", "LC_ALL", "LANG", "LC_MESSAGES"):
            env.pop(name, None)
        if language == "sh":
            command = ["bash", "-euo", "pipefail", "-c", code]
        elif language == "python":
            command = ["/usr/bin/python3", "-c", code]
        else:
            with open(os.path.join(scratch, "example.cpp"), "w") as f:
                f.write(code)
            compiled = subprocess.run(
                ["c++", "-std=c++20", "-I", os.path.join(source, "include"), "-o", "example",
                 "example.cpp", os.path.join(build, "libvexa.a"), "-pthread"],
                cwd=scratch, capture_output=True, text=True)
            if compiled.returncode != 0:
                fail("line %d: the C++ block does not compile:\n%s" % (line, compiled.stderr))
                continue
            command = ["./example"]
        result = subprocess.run(command, cwd=scratch, env=env, capture_output=True,
                                timeout=300)
        ran += 1
        if result.returncode != 0:
            fail("line %d: status %d\n%s" % (line, result.returncode,
                                             result.stderr.decode(errors="replace")[-2000:]))
print("%d block(s) run, %d failure(s)" % (ran, len(failures)))
sys.exit(1 if failures else 0)
