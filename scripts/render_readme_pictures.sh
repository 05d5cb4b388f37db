#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Renders the README's picture, docs/readme-strip.png, from the current code: the sample picture
# that the build generates, and vexa's results on it at 2, 16 and 64 colours and with the system
# palette, each with its palette under it.
#
#   scripts/render_readme_pictures.sh           render into docs/
#   scripts/render_readme_pictures.sh --check   fail when the picture in docs/ differs from a
#                                               fresh rendering
#
# Either way the release preset is configured and built first.
#
# Needs Debian's python3-pil and fonts-dejavu-core (scripts/install-deps --ci installs them).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

check=0
[ "${1-}" = "--check" ] && check=1

cmake --preset release >/dev/null
cmake --build --preset release >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
vexa=build/release/vexa
sample=build/release/sample.bmp
"$vexa" -nomes -psiz 2 "$sample" "$work/2.bmp"
"$vexa" -nomes "$sample" "$work/16.bmp"
"$vexa" -nomes -psiz 64 "$sample" "$work/64.bmp"
"$vexa" -nomes -sysc "$sample" "$work/sysc.bmp"

/usr/bin/python3 scripts/compose_readme_picture.py "$work/readme-strip.png" "$sample" \
    "2 colours|-psiz 2=$work/2.bmp" \
    "16 colours|no options=$work/16.bmp" \
    "64 colours|-psiz 64=$work/64.bmp" \
    "system palette|-sysc=$work/sysc.bmp"

if [ $check -eq 1 ]; then
    # The pixels count, not the PNG encoder's choices.
    if /usr/bin/python3 - "$work/readme-strip.png" docs/readme-strip.png <<'PY'; then
import sys
from PIL import Image
fresh, kept = (Image.open(p).convert("RGB") for p in sys.argv[1:3])
sys.exit(0 if fresh.size == kept.size and fresh.tobytes() == kept.tobytes() else 1)
PY
        echo "docs/readme-strip.png is the output of the current code"
    else
        echo "docs/readme-strip.png is out of date: run scripts/render_readme_pictures.sh" >&2
        exit 1
    fi
else
    mkdir -p docs
    cp "$work/readme-strip.png" docs/readme-strip.png
    echo "wrote docs/readme-strip.png"
fi
