#!/bin/sh
# SPDX-License-Identifier: MIT
# Fetches the quality bench's pictures as 24-bit BMPs: nine from two Debian packages (downloaded
# and unpacked in a scratch folder, nothing installed) into DIR/nine, and two more photographs
# from the same package and one synthetic photograph from the project's generator into DIR/own.
#
#   bench/get_quality_pictures.sh DIR [MAKE_PHOTO]
#
# MAKE_PHOTO defaults to build/release/bench/vexa_make_photo. Needs apt-get, dpkg and
# /usr/bin/python3 with Pillow. Every picture's origin is written to DIR/PICTURES.txt.
set -eu
out=${1:?usage: $0 DIR [MAKE_PHOTO]}
make_photo=${2:-build/release/bench/vexa_make_photo}
mkdir -p "$out/nine" "$out/own"
out=$(cd "$out" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
(cd "$scratch" && apt-get download python3-skimage opencv-doc >/dev/null 2>&1)
for deb in "$scratch"/*.deb; do
    dpkg -x "$deb" "$scratch/root"
    dpkg-deb -W --showformat='${Package} ${Version}, ' "$deb" >>"$scratch/versions"
done

/usr/bin/python3 - "$scratch/root" "$out" "$(cat "$scratch/versions")" <<'EOF'
import os
import sys

from PIL import Image

root, out, versions = sys.argv[1:]
skimage = os.path.join(root, "usr/lib/python3/dist-packages/skimage/data")
opencv = os.path.join(root, "usr/share/doc/opencv-doc/examples/data")
# name, source, size (None: as it is); an alpha channel is laid over white.
pictures = [
    ("coffee", os.path.join(skimage, "coffee.png"), None),
    ("rocket", os.path.join(skimage, "rocket.jpg"), None),
    ("logo", os.path.join(skimage, "logo.png"), None),
    ("hubble", os.path.join(skimage, "hubble_deep_field.jpg"), None),
    ("fruits", os.path.join(opencv, "fruits.jpg"), None),
    ("graf1", os.path.join(opencv, "graf1.png"), None),
    ("baboon", os.path.join(opencv, "baboon.jpg"), None),
    ("aloe_1000", os.path.join(opencv, "aloeL.jpg"), (1000, 750)),
    ("aloe_4000", os.path.join(opencv, "aloeL.jpg"), (4000, 3000)),
    ("../own/astronaut", os.path.join(skimage, "astronaut.png"), None),
    ("../own/chelsea", os.path.join(skimage, "chelsea.png"), None),
]
notes = [f"From the Debian packages {versions.rstrip(', ')} (apt-get download, dpkg -x); Pillow "
         f"{Image.__version__}."]
for name, source, size in pictures:
    with Image.open(source) as image:
        how = f"{os.path.relpath(source, root)} ({image.width}x{image.height} {image.mode})"
        if image.mode in ("RGBA", "LA", "P"):
            image = image.convert("RGBA")
            white = Image.new("RGBA", image.size, (255, 255, 255, 255))
            image = Image.alpha_composite(white, image)
            how += ", laid over white"
        image = image.convert("RGB")
        if size is not None:
            image = image.resize(size, Image.Resampling.LANCZOS)
            how += f", resized to {size[0]}x{size[1]} (Lanczos)"
        image.save(os.path.join(out, "nine", name + ".bmp"))
    notes.append(f"{os.path.normpath(os.path.join('nine', name))}.bmp: {how}")
with open(os.path.join(out, "PICTURES.txt"), "w") as f:
    f.write("\n".join(notes) + "\n")
EOF

"$make_photo" "$out/own/synthetic.bmp" 1200 900 24 7
echo "own/synthetic.bmp: $make_photo synthetic.bmp 1200 900 24 7 (a synthetic photograph)" \
    >>"$out/PICTURES.txt"
cat "$out/PICTURES.txt"
