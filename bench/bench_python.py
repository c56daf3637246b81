#!/usr/bin/python3
"""Times the Python module on the 4096 x 4096 scene of the C++ benchmarks (about 10,000 discs and
rings on a grid): tqblobgauge.measure against scikit-image's label + regionprops_table with the
comparable properties on the same arrays in the same process; two threads measuring at once
against one (the GIL is released while measuring); an array read in place against one that must
be copied first. Run after a build with the module on PYTHONPATH:

    PYTHONPATH=build-bench/python /usr/bin/python3 bench/bench_python.py [--side 4096] [--pitch 40]
"""

import argparse
import threading
import time

import numpy as np

import tqblobgauge


def make_scene(side, pitch):
    """The scene of bench/SyntheticScene.h: a grid of blobs of varying radius, every other one a
    ring, and an RGB image whose bytes vary per pixel."""
    y, x = np.mgrid[0:side, 0:side]
    gx, gy = x // pitch, y // pitch
    cx, cy = gx * pitch + pitch // 2, gy * pitch + pitch // 2
    radius = pitch * (0.3 + 0.15 * ((gx * 7 + gy * 13) % 5) / 4.0)
    d = np.hypot(x - cx, y - cy)
    ring = (gx + gy) % 2 == 1
    mask = (d <= radius) & ~(ring & (d < radius / 2.0))
    v = (x * 31 + y * 17).astype(np.uint32)
    rgb = np.dstack([(v >> 5).astype(np.uint8), (v >> 3).astype(np.uint8), v.astype(np.uint8)])
    return mask, rgb


def best_of(runs, work):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        work()
        times.append(time.perf_counter() - start)
    return min(times)


def extras_available():
    return any(entry["kind"] == "extra" for entry in tqblobgauge.items())


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--side", type=int, default=4096)
    parser.add_argument("--pitch", type=int, default=40)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--skip-skimage", action="store_true")
    args = parser.parse_args()

    mask, rgb = make_scene(args.side, args.pitch)
    grey = np.round(rgb.mean(axis=2)).astype(np.uint8)
    # The extras that match scikit-image's Feret diameter, axis lengths and solidity, when built in.
    extras = ["hull", "feret", "ellipse", "intensity"] if extras_available() else None
    options = dict(mask=mask, intensity=grey, extras=extras)
    result = tqblobgauge.measure(rgb, **options)
    objects = len(result["Label"])
    print(f"scene {args.side} x {args.side}, {objects} objects, {len(result)} columns"
          f" ({'36 items and extras' if extras else '36 items; extras not built in'})")

    # The items that match scikit-image's properties: area, bounding box, centroid, perimeter,
    # holes (for the Euler number), intensity mean, min and max.
    comparable = dict(options, select=["General_Area", "General_GravityCenter", "General_Perimeter",
                                       "General_HoleCount", "Group_MER", "Density_Mean", "Density_Min",
                                       "Density_Max"])
    matched = best_of(args.runs, lambda: tqblobgauge.measure(rgb, **comparable))
    print(f"tqblobgauge.measure, comparable items:     {matched:8.3f} s")
    ours = best_of(args.runs, lambda: tqblobgauge.measure(rgb, **options))
    print(f"tqblobgauge.measure, every item:           {ours:8.3f} s")
    single = best_of(args.runs, lambda: tqblobgauge.measure(rgb, threads=1, **options))
    print(f"tqblobgauge.measure, every item, threads=1: {single:7.3f} s")

    # Two Python threads, each measuring the scene on one library thread: with the GIL released
    # they overlap, so they take about the time of one on two cores.
    def two_at_once():
        workers = [threading.Thread(target=tqblobgauge.measure, args=(rgb,), kwargs=dict(threads=1, **options))
                   for _ in range(2)]
        for worker in workers:
            worker.start()
        for worker in workers:
            worker.join()

    both = best_of(args.runs, two_at_once)
    print(f"two threads at once, threads=1 each:       {both:8.3f} s  ({both / single:.2f} x one measure;"
          f" 1.00 is full overlap, 2.00 none)")

    fortran = np.asfortranarray(rgb)
    copied = best_of(args.runs, lambda: tqblobgauge.measure(fortran, threads=1, **options))
    print(f"Fortran-order image (copied first):        {copied:8.3f} s  (+{copied - single:.3f} s)")

    if args.skip_skimage:
        return
    import skimage
    import skimage.measure

    properties = ["label", "area", "bbox", "centroid", "perimeter", "euler_number", "intensity_mean",
                  "intensity_min", "intensity_max", "feret_diameter_max", "axis_major_length",
                  "axis_minor_length", "solidity"]

    def with_skimage():
        labels = skimage.measure.label(mask, connectivity=2)
        return skimage.measure.regionprops_table(labels, intensity_image=grey, properties=properties)

    start = time.perf_counter()
    table = with_skimage()
    theirs = time.perf_counter() - start
    print(f"skimage {skimage.__version__} label + regionprops_table: {theirs:8.3f} s"
          f" ({len(table['label'])} objects, {len(properties)} properties)")
    print(f"speed-up: {theirs / matched:.0f}x (comparable items), {theirs / ours:.0f}x (every item),"
          f" {theirs / single:.0f}x (every item, threads=1)")


if __name__ == "__main__":
    main()
