#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""One palette for many pictures, counted on a Dask cluster.

    dask_shared_palette.py [--scheduler ADDRESS] [--workers N] [--colors N] [--bits N]
                           [--pal TEXT] [--quality] OUTDIR IN...

Each worker counts the colours of a share of the pictures into a vexa.Census; the censuses are
merged as a tree, the palette is built once from the whole, and every picture is then reduced
with that palette pinned, written to OUTDIR under its base name (.png for a PNG input, .bmp for
the others). The outputs are byte for byte those of the command line's
`vexa [options] -share -o OUTDIR IN...`: a census counts exactly, and merging in any order gives
the same census.

Without --scheduler the pictures are worked on by a LocalCluster of --workers processes.
Spark (rdd.mapPartitions(count).treeReduce(merge)) and Ray (remote tasks returning
bytes(census)) work the same way: a census pickles as its bytes.
"""

import argparse
import os
import sys

import dask.bag as db
from distributed import Client, LocalCluster

import vexa


def count(paths, alpha=128):
    """The census of one partition's pictures."""
    census = vexa.Census()
    for path in paths:
        census.add(path, alpha=alpha)
    return census


def merge(censuses):
    """One census from several: the order does not matter."""
    merged = vexa.Census()
    for census in censuses:
        merged.merge(census)
    return merged


def output_name(outdir, path):
    """Where the command line's batch writes the input: its base name, .png or .bmp."""
    base = os.path.basename(path)
    stem = base[: base.rindex(".")] if base.rfind(".") > 0 else base
    return os.path.join(outdir, stem + (".png" if base.lower().endswith(".png") else ".bmp"))


def reduce_one(path, outdir, palette, options):
    """Reduces one picture with every slot pinned to the shared palette."""
    out = output_name(outdir, path)
    vexa.reduce_file(path, out, palette=palette, **options)
    return out


def shared_palette_batch(client, inputs, outdir, partitions=None, **options):
    """Reduces the inputs on the client's cluster with one palette; returns it and the outputs.

    options are vexa.reduce's: colors, bits, system, pal, weights, f, l, strength, alpha and
    quality.
    """
    alpha = options.get("alpha", 128)
    bag = db.from_sequence(inputs, npartitions=partitions or len(client.ncores()) or 1)
    # Census.add over the partitions, merge as a tree, two at a time.
    census = bag.reduction(lambda paths: count(paths, alpha), merge, split_every=2).compute()
    palette = census.palette(**options)
    # The palette carries the pinned and reserved slots and the colour count.
    pinned = {k: v for k, v in options.items() if k not in ("colors", "pal")}
    outputs = bag.map(reduce_one, outdir, palette, pinned).compute()
    return palette, outputs


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--scheduler", help="the address of a running Dask scheduler")
    parser.add_argument("--workers", type=int, default=3, help="local worker processes")
    parser.add_argument("--colors", type=int, default=16)
    parser.add_argument("--bits", type=int)
    parser.add_argument("--pal")
    parser.add_argument("--quality", action="store_true")
    parser.add_argument("outdir")
    parser.add_argument("inputs", nargs="+")
    args = parser.parse_args()
    options = {"colors": args.colors, "bits": args.bits, "pal": args.pal, "quality": args.quality}
    if args.scheduler:
        client = Client(args.scheduler)
        cluster = None
    else:
        cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True)
        client = Client(cluster)
    try:
        _, outputs = shared_palette_batch(client, args.inputs, args.outdir, **options)
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    for path, out in zip(args.inputs, outputs):
        print(f"{path} -> {out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
