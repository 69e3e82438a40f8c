#!/usr/bin/env python3
"""A plane of a dose volume, computed apart with numpy.

plane_oracle.py DOSE NX NY NZ AXIS INDEX [NORMALISE] [FACTOR]

DOSE is a binary dose file (float64 pairs dose, uncertainty; x fastest) when
its name ends in ".bin", else a text report whose first column after the "#"
lines is the dose (x fastest). AXIS 0 cuts across x, 1 across y, 2 across z.
A fractional INDEX blends planes floor(INDEX) and floor(INDEX) + 1 linearly
(the last plane alone when no next one exists). The plane is multiplied by
FACTOR, then with NORMALISE 1 scaled to 100 at its maximum.

Prints the plane's rows (row r on the first line), values separated by blanks.
Rows and columns: across x, columns run along z and rows along y; across y,
columns along x and rows along z; across z, columns along x and rows along y.
"""
import math
import sys

import numpy as np


def load(name, nx, ny, nz):
    if name.endswith(".bin"):
        v = np.fromfile(name, dtype="<f8").reshape(nz, ny, nx, 2)[..., 0]
    else:
        rows = []
        with open(name, "r", encoding="latin-1") as f:
            for line in f:
                s = line.strip()
                if not s or s.startswith("#"):
                    continue
                rows.append(float(s.split()[0]))
        v = np.array(rows[: nx * ny * nz], dtype=np.float64).reshape(nz, ny, nx)
    return v  # v[k, j, i]


def cut(v, axis, i):
    if axis == 0:
        return v[:, :, i].T  # rows j, columns k
    if axis == 1:
        return v[:, i, :]  # rows k, columns i
    return v[i, :, :]  # rows j, columns i


def main():
    name = sys.argv[1]
    nx, ny, nz, axis = (int(a) for a in sys.argv[2:6])
    index = float(sys.argv[6])
    normalise = len(sys.argv) > 7 and sys.argv[7] == "1"
    factor = float(sys.argv[8]) if len(sys.argv) > 8 else 1.0
    v = load(name, nx, ny, nz)
    n = (nx, ny, nz)[axis]
    i = int(math.floor(index))
    if index == i or i + 1 >= n:
        p = cut(v, axis, i)
    else:
        w = index - i
        p = (1 - w) * cut(v, axis, i) + w * cut(v, axis, i + 1)
    p = p * factor
    if normalise and p.max() != 0:
        p = p * 100.0 / p.max()
    for row in p:
        print(" ".join(repr(float(x)) for x in row))


if __name__ == "__main__":
    main()
