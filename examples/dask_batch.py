#!/usr/bin/python3
"""Measure every image of a folder on a Dask cluster: one task per image, each measuring it with
tqblobgauge and returning its table, concatenated into one DataFrame with a leading "File"
column. The rows are those of `blobgauge measure FOLDER`, in the same order.

    python3 examples/dask_batch.py plates/ --workers 4 -o plates.csv
    python3 examples/dask_batch.py plates/ --scheduler tcp://head:8786 --bound General_Area=50:

Every worker needs tqblobgauge importable (PYTHONPATH or an installed module); a file that fails
fails the run with the module's exception.
"""

import argparse
import csv
import decimal
import os
import sys

import dask.bag
import pandas

import tqblobgauge

# The file types blobgauge reads from a folder.
IMAGE_TYPES = (".png", ".jpg", ".jpeg", ".tif", ".tiff", ".pgm", ".ppm", ".pnm")


def image_files(folder):
    """The image files below `folder`, recursively, sorted by path as the tool sorts them."""
    found = []
    for root, _, names in os.walk(folder):
        found += [os.path.join(root, name) for name in names if name.lower().endswith(IMAGE_TYPES)]
    return sorted(found, key=os.fsencode)


def measure_file(path, options):
    """One task: the table of one image, with its path in a "File" column."""
    frame = tqblobgauge.measure(path, as_frame=True, **options)
    frame.insert(0, "File", path)
    return frame


def measure_folder(folder, client=None, **options):
    """The tables of every image below `folder`, measured as tasks of a dask.bag (on `client`'s
    cluster when given), in file order. `options` are measure()'s keyword arguments."""
    files = image_files(folder)
    if not files:
        raise ValueError(f"{folder}: no image files (png, jpg, tif, pgm, ppm)")
    # One image per partition: the cluster balances images, not chunks of them.
    bag = dask.bag.from_sequence(files, npartitions=len(files)).map(measure_file, options)
    tables = client.compute(bag).result() if client else bag.compute()
    return pandas.concat(tables, ignore_index=True)


def tool_text(value):
    """A value as blobgauge writes it: integers in full; doubles as the shortest text that reads
    back to the same double, fixed or scientific notation, whichever is shorter (fixed on a tie);
    "nan", "inf", "-inf"."""
    if isinstance(value, (int, str)):
        return str(value)
    if value != value:
        return "nan"
    if value in (float("inf"), float("-inf")):
        return "inf" if value > 0 else "-inf"
    shortest = decimal.Decimal(repr(float(value))).normalize()
    fixed = format(shortest, "f")
    sign, digits, exponent = shortest.as_tuple()
    power = exponent + len(digits) - 1
    mantissa = str(digits[0]) + ("." + "".join(map(str, digits[1:])) if len(digits) > 1 else "")
    scientific = ("-" if sign else "") + mantissa + "e" + ("-" if power < 0 else "+") + f"{abs(power):02d}"
    return scientific if len(scientific) < len(fixed) else fixed


def write_csv(table, stream):
    """The table as blobgauge's CSV: the same header, rows and number texts."""
    writer = csv.writer(stream, lineterminator="\n")
    writer.writerow(table.columns)
    for row in table.itertuples(index=False):
        writer.writerow([tool_text(value) for value in row])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("folder")
    parser.add_argument("--workers", type=int, default=2, help="workers of a local cluster (default 2)")
    parser.add_argument("--scheduler", help="address of a running scheduler instead of a local cluster")
    parser.add_argument("--bound", action="append", default=[], help="ITEM=LOW:HIGH, as blobgauge takes it")
    parser.add_argument("-o", "--output", help="CSV file (default: standard output)")
    args = parser.parse_args()

    from distributed import Client, LocalCluster

    if args.scheduler:
        client = Client(args.scheduler)
    else:
        client = Client(LocalCluster(n_workers=args.workers, threads_per_worker=1, dashboard_address=":0"))
    with client:
        table = measure_folder(args.folder, client, bounds=args.bound)
    if args.output:
        with open(args.output, "w", newline="") as stream:
            write_csv(table, stream)
    else:
        write_csv(table, sys.stdout)


if __name__ == "__main__":
    main()
