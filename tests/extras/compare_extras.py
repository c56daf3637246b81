#!/usr/bin/env python3
"""Compares every extra that extras_dump prints with an independent computation on random images:
scikit-image (centroid, equivalent diameter, extent, ellipse axes, eccentricity, weighted
centroid), OpenCV (Hu moments), SciPy (convex hull, exact distance transform, skewness and
kurtosis), numpy (quantiles, median, MAD) and brute force over the hull corners (Feret values and
their angles, compared exactly in integers). Tolerance: 1e-9 relative, with an absolute floor for
values near 0 scaled to each value's natural size.

    compare_extras.py EXTRAS_DUMP WORK_FOLDER
"""
import math
import os
import subprocess
import sys
from fractions import Fraction

import cv2
import numpy as np
import scipy.ndimage as ndi
import scipy.spatial
import scipy.stats
import skimage.measure

REL = 1e-9


def screen_angle(dx, dy):
    """Degrees counter-clockwise with rows counted upward, folded into [0, 180)."""
    a = math.atan2(-dy, dx) * 57.29577951308232
    if a < 0:
        a += 180.0
    if a >= 180.0:
        a -= 180.0
    return a + 0.0


def hull_and_feret(mask):
    ys, xs = np.nonzero(mask)
    corners = np.unique(np.concatenate([np.stack([xs + dx, ys + dy], 1) for dx in (0, 1) for dy in (0, 1)]), axis=0)
    hull = scipy.spatial.ConvexHull(corners)
    v = [tuple(int(c) for c in corners[i]) for i in hull.vertices]  # in order around the hull
    best_d2, best_max_angle = -1, 0.0
    for i in range(len(v)):
        for j in range(i + 1, len(v)):
            dx, dy = v[j][0] - v[i][0], v[j][1] - v[i][1]
            d2 = dx * dx + dy * dy
            a = screen_angle(dx, dy)
            if d2 > best_d2 or (d2 == best_d2 and a < best_max_angle):
                best_d2, best_max_angle = d2, a
    best_w2, best_min_angle = None, 0.0
    for i in range(len(v)):
        a, b = v[i], v[(i + 1) % len(v)]
        ex, ey = b[0] - a[0], b[1] - a[1]
        c = max(abs(ex * (p[1] - a[1]) - ey * (p[0] - a[0])) for p in v)
        w2 = Fraction(c * c, ex * ex + ey * ey)
        ang = screen_angle(-ey, ex)
        if best_w2 is None or w2 < best_w2 or (w2 == best_w2 and ang < best_min_angle):
            best_w2, best_min_angle = w2, ang
    return {
        "Convex_Area": hull.volume, "Convex_Perimeter": hull.area, "Solidity": len(xs) / hull.volume,
        "Feret_Max": math.sqrt(best_d2), "Feret_Max_Angle": best_max_angle,
        "Feret_Min": math.sqrt(best_w2), "Feret_Min_Angle": best_min_angle,
    }


def hu_scale(hu1):
    orders = [1, 2, 3, 3, 6, 4, 6]
    return [max(hu1, 1e-3) ** k for k in orders]


def parents(objects_mask_labels, object_value):
    """The documented tree rule: holes are 4-connected background components off the border; a
    hole belongs to the object just above its first pixel; an object whose pixel just above its
    first pixel lies in a hole has that hole's owner as parent."""
    lab = objects_mask_labels
    h, w = lab.shape
    bg, n = ndi.label(lab == 0)  # 4-connected
    border = set(np.unique(np.concatenate([bg[0], bg[-1], bg[:, 0], bg[:, -1]])))
    owner = {}
    flat = bg.ravel()
    first = {}
    for idx in range(flat.size):
        k = flat[idx]
        if k and k not in border and k not in first:
            first[k] = idx
    for k, idx in first.items():
        y, x = divmod(idx, w)
        owner[k] = lab[y - 1, x]
    return lambda y, x: object_value(owner[bg[y - 1, x]]) if y > 0 and bg[y - 1, x] in owner else 0


class Checker:
    def __init__(self):
        self.failures = 0
        self.compared = 0
        self.worst = {}

    def near(self, scene, obj, name, got, want, floor=1e-12):
        self.compared += 1
        if isinstance(want, float) and math.isnan(want):
            ok = math.isnan(got)
            err = 0.0 if ok else math.inf
        else:
            err = abs(got - want)
            ok = err <= REL * max(abs(got), abs(want)) + floor
            scale = max(abs(want), floor / REL)
            self.worst[name] = max(self.worst.get(name, 0.0), err / scale)
        if not ok:
            self.failures += 1
            if self.failures <= 30:
                print(f"{scene} object {obj}: {name} = {got!r}, expected {want!r}")


def intensity_values(intensity, channels):
    a = intensity.astype(np.float64)
    if channels == 1:
        return a
    return a[..., :3].sum(axis=-1) / 3.0


def run_scene(dump, folder, name, lab, mode, intensity, sample, channels, check):
    h, w = lab.shape
    mask_path = os.path.join(folder, name + ".objects")
    if mode == "mask":
        (lab > 0).astype(np.uint8).tofile(mask_path)
    else:
        lab.astype(np.uint32).tofile(mask_path)
    int_path = os.path.join(folder, name + ".intensity")
    intensity.tofile(int_path)
    out = subprocess.run([dump, mode, mask_path, str(w), str(h), sample, str(channels), int_path],
                         check=True, capture_output=True, text=True).stdout.strip().split("\n")
    header = out[0].split(",")
    rows = [dict(zip(header, map(float, line.split(",")))) for line in out[1:]]

    # Objects as the dumper numbers them: raster order of the first pixel.
    if mode == "mask":
        comp = skimage.measure.label(lab > 0, connectivity=2)
    else:
        comp = lab.astype(np.int64)
    ids = [k for k in np.unique(comp) if k]
    firsts = {}
    flat = comp.ravel()
    nz = np.flatnonzero(flat)
    for idx in nz:
        k = flat[idx]
        if k not in firsts:
            firsts[k] = idx
    order = sorted(ids, key=lambda k: firsts[k])
    if len(order) != len(rows):
        print(f"{name}: {len(rows)} objects, expected {len(order)}")
        check.failures += 1
        return
    number = {k: i + 1 for i, k in enumerate(order)}
    parent_of = parents(comp, (lambda k: number[k]) if mode == "mask" else (lambda k: int(k)))
    values = intensity_values(intensity, channels)
    nan_image = np.isnan(values)
    props = skimage.measure.regionprops(comp, intensity_image=np.nan_to_num(values))
    by_label = {p.label: p for p in props}
    skipped_hull = 0
    for i, k in enumerate(order):
        got = rows[i]
        y0, x0 = divmod(firsts[k], w)
        assert (got["X"], got["Y"]) == (x0, y0), (name, i)
        p = by_label[k]
        m = comp == k
        n = int(m.sum())
        want = {"Parent": parent_of(y0, x0)}
        cy, cx = p.centroid
        want.update({"Centroid_X": cx, "Centroid_Y": cy, "Equiv_Diameter": p.equivalent_diameter_area,
                     "Extent": p.extent, "Ellipse_Major": p.axis_major_length,
                     "Ellipse_Minor": p.axis_minor_length, "Eccentricity": p.eccentricity})
        r0, c0, r1, c1 = p.bbox
        crop = m[r0:r1, c0:c1]
        hu = cv2.HuMoments(cv2.moments(crop.astype(np.uint8), True)).ravel()
        for j in range(7):
            check.near(name, i, f"Hu_{j + 1}", got[f"Hu_{j + 1}"], float(hu[j]), 1e-9 * hu_scale(hu[0])[j])
        # Ellipse direction from the eigenvector of the covariance of the pixel centres.
        ys, xs = np.nonzero(m)
        cov = np.cov(np.stack([xs, ys]).astype(np.float64), bias=True)
        evals, evecs = np.linalg.eigh(cov)
        if evals[1] - evals[0] > 1e-6 * max(evals[1], 1e-300):
            a = screen_angle(evecs[0, 1], evecs[1, 1])
            d = abs(got["Ellipse_Angle"] - a)
            check.near(name, i, "Ellipse_Angle(mod 180)", min(d, 180 - d), 0.0, 1e-6)
        if mode == "mask" or ndi.label(m, structure=np.ones((3, 3)))[1] == 1:
            want.update(hull_and_feret(m))
        else:
            skipped_hull += 1  # a label in several pieces: the hull is that of its first piece
        dist = ndi.distance_transform_edt(np.pad(crop, 1))[1:-1, 1:-1][crop]
        want.update({"Inscribed_Radius": dist.max(), "Radius_Mean": dist.mean(), "Radius_Median": float(np.median(dist))})
        v = values[m]
        if nan_image[m].any():
            for key in ("Int_Mean", "Int_StdDev", "Int_Min", "Int_Max", "Int_Sum", "Int_Median", "Int_Q1", "Int_Q3",
                        "Int_MAD", "Int_Skewness", "Int_Kurtosis", "Int_Centroid_X", "Int_Centroid_Y"):
                want[key] = math.nan
        else:
            med = float(np.median(v))
            constant = bool(np.all(v == v[0]))
            wy, wx = p.weighted_centroid if v.sum() != 0 else (math.nan, math.nan)
            want.update({"Int_Mean": v.mean(), "Int_StdDev": v.std(), "Int_Min": v.min(), "Int_Max": v.max(),
                         "Int_Sum": v.sum(), "Int_Median": med, "Int_Q1": float(np.quantile(v, 0.25)),
                         "Int_Q3": float(np.quantile(v, 0.75)), "Int_MAD": float(np.median(np.abs(v - med))),
                         "Int_Skewness": math.nan if constant else float(scipy.stats.skew(v, bias=True)),
                         "Int_Kurtosis": math.nan if constant else float(scipy.stats.kurtosis(v, bias=True)),
                         "Int_Centroid_X": float(wx), "Int_Centroid_Y": float(wy)})
        for key, value in want.items():
            floor = 1e-12
            if key in ("Int_Skewness", "Int_Kurtosis", "Int_Centroid_X", "Int_Centroid_Y", "Int_Mean", "Int_Sum"):
                floor = 1e-10 * max(1.0, float(np.abs(v).max()) if v.size and not nan_image[m].any() else 1.0)
            check.near(name, i, key, got[key], float(value), floor)
    print(f"{name}: {len(rows)} objects compared" + (f", {skipped_hull} labels in pieces without hull" if skipped_hull else ""))


def blobs(rng, h, w, sigma, level):
    field = ndi.gaussian_filter(rng.standard_normal((h, w)), sigma)
    return field > level * field.std()


def main():
    dump, folder = sys.argv[1], sys.argv[2]
    os.makedirs(folder, exist_ok=True)
    rng = np.random.default_rng(20261223)
    check = Checker()
    h, w = 96, 128

    mask = blobs(rng, h, w, 2.5, 0.3)
    run_scene(dump, folder, "blobs-u8", mask.astype(np.uint8), "mask",
              rng.integers(0, 256, (h, w), dtype=np.uint8), "u8", 1, check)
    mask = blobs(rng, h, w, 1.5, -0.2)  # mostly foreground: many holes and objects in holes
    run_scene(dump, folder, "holes-u16", mask.astype(np.uint8), "mask",
              rng.integers(0, 65536, (h, w), dtype=np.uint16), "u16", 1, check)
    noise = rng.random((h, w)) < 0.35  # pixels, lines, diagonals, small shapes
    f = (rng.standard_normal((h, w)) * 1000).astype(np.float32)
    f[rng.random((h, w)) < 0.002] = np.nan
    run_scene(dump, folder, "noise-f32", noise.astype(np.uint8), "mask", f, "f32", 1, check)
    mask = blobs(rng, h, w, 3.0, 0.0)
    run_scene(dump, folder, "blobs-rgb8", mask.astype(np.uint8), "mask",
              rng.integers(0, 256, (h, w, 3), dtype=np.uint8), "u8", 3, check)
    few = rng.integers(0, 4, (h, w), dtype=np.uint16)  # few levels: ties in the order statistics
    run_scene(dump, folder, "blobs-few-levels", blobs(rng, h, w, 2.0, 0.5).astype(np.uint8), "mask",
              np.stack([few, few, few, few], -1), "u16", 4, check)
    # Touching labels: Voronoi cells of random seeds, some left as background.
    seeds = rng.integers(0, [h, w], (60, 2))
    yy, xx = np.mgrid[0:h, 0:w]
    d = (yy[..., None] - seeds[:, 0]) ** 2 + (xx[..., None] - seeds[:, 1]) ** 2
    cell = d.argmin(-1)
    values = rng.permutation(np.arange(1000, 1060)) * (rng.random(60) < 0.8)
    lab = values[cell] * blobs(rng, h, w, 2.0, -0.5)
    run_scene(dump, folder, "labels-u32", lab.astype(np.uint32), "labels",
              rng.integers(0, 2 ** 32, (h, w), dtype=np.uint32), "u32", 1, check)

    for name in sorted(check.worst):
        print(f"  worst relative difference {name}: {check.worst[name]:.3g}")
    print(f"{check.compared} values compared, {check.failures} outside tolerance")
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main())
