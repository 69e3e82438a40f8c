#!/usr/bin/env python3
"""Pixel sums of a CT series by pydicom, for the benchmark.

    dicom_reference.py LIST SUMS

LIST names the files (one a line); SUMS holds "name sum" lines that a decoder
gave (the sum of the stored pixel values of each file). Each file is read with
pydicom, its pixel array summed and compared. Exit 1 on any difference.
"""
import os
import sys

import numpy as np
import pydicom


def main():
    files = [l.strip() for l in open(sys.argv[1]) if l.strip()]
    got = {}
    for line in open(sys.argv[2]):
        name, value = line.split()
        got[name] = int(value)
    bad = 0
    for f in files:
        ds = pydicom.dcmread(f)
        want = int(np.asarray(ds.pixel_array, dtype=np.int64).sum())
        name = os.path.basename(f)
        if got.get(name) != want:
            bad += 1
            if bad <= 10:
                print("%s: pixel sum %s, pydicom %d" % (name, got.get(name), want))
    if len(got) != len(files):
        bad += 1
        print("%d sums for %d files" % (len(got), len(files)))
    print("%d slices compared with pydicom, %d differences" % (len(files), bad))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
