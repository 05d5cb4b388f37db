#!/bin/sh
# SPDX-License-Identifier: MIT
# -share on real sequences from a Debian package, nothing installed: python3-skimage's data
# holds the frames of a short video clip (an animated GIF, 24 frames of 14 x 25) and
# photographs, which tests/batch/check_share_sequence.py pans a window across.
#
#     bench/share_real_sequence.sh [VEXA] [FOLDER]
#
# VEXA defaults to build/release/vexa; FOLDER (default: a temporary one, removed) keeps the
# frames, the outputs and a contact sheet of each sequence. Needs apt-get, dpkg and Pillow
# under /usr/bin/python3.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
vexa=$(realpath "${1:-$here/../build/release/vexa}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
keep=${2:-}
if [ -n "$keep" ]; then
    mkdir -p "$keep"
    keep=$(realpath "$keep")
fi
(cd "$work" && apt-get download -q python3-skimage >/dev/null && dpkg -x python3-skimage_*.deb x)
data="$work/x/usr/lib/python3/dist-packages/skimage/data"
status=0
for sequence in no_time_for_that_tiny.gif coffee.png chelsea.png astronaut.png; do
    echo "== $sequence"
    set -- "$vexa" --sequence "$data/$sequence"
    if [ -n "$keep" ]; then
        set -- "$@" --keep "$keep/${sequence%.*}"
    fi
    /usr/bin/python3 "$here/../tests/batch/check_share_sequence.py" "$@" || status=1
done
exit $status
