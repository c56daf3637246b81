#!/usr/bin/env python3
"""OpenCV's nearest pipeline to `blobgauge measure` on one image, timed in-process.

Decode (cv2.imread), intensity, Otsu's threshold, connected components with statistics (area,
bounding box, centroid), outer and hole contours, each contour's length and moments, and each
object's mean blue, green and red (cv2.mean over its rectangle, masked by its label): six measures against blobgauge's 36. Prints the median wall
time in seconds of RUNS runs and the object count.

    peer_opencv.py IMAGE THREADS RUNS      (THREADS 0: OpenCV's default, all CPUs)
"""
import statistics
import sys
import time

import cv2
import numpy as np


def pipeline(path):
    colour = cv2.imread(path, cv2.IMREAD_COLOR)
    grey = cv2.cvtColor(colour, cv2.COLOR_BGR2GRAY)
    _, mask = cv2.threshold(grey, 0, 255, cv2.THRESH_BINARY | cv2.THRESH_OTSU)
    count, labels, stats, centroids = cv2.connectedComponentsWithStats(mask, connectivity=8)
    contours, _ = cv2.findContours(mask, cv2.RETR_CCOMP, cv2.CHAIN_APPROX_NONE)
    lengths = [cv2.arcLength(c, True) for c in contours]
    moments = [cv2.moments(c) for c in contours]
    means = []
    for x, y, w, h, _ in stats[1:]:
        inside = (labels[y:y + h, x:x + w] == len(means) + 1).astype(np.uint8)
        means.append(cv2.mean(colour[y:y + h, x:x + w], mask=inside)[:3])
    return count - 1, len(lengths) + len(moments) + len(means)


def main():
    path, threads, runs = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    cv2.setNumThreads(threads if threads > 0 else -1)
    pipeline(path)  # warm the caches of the interpreter and the libraries, as a resident tool would have them
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        objects, _ = pipeline(path)
        times.append(time.perf_counter() - start)
    print(f"{statistics.median(times):.4f} {objects}")


if __name__ == "__main__":
    main()
