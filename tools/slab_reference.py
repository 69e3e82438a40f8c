#!/usr/bin/env python3
"""Reference CT numbers of slab phantoms, computed apart from the C++ code.

Reads the test program folder's calibration curve and material database and
writes, per phantom, the CT number of every z layer (from the top):
tests/fixtures/geometry/slab_reference.txt, one line per phantom:
  <name> <layers> <ct of layer 0> <ct of layer 1> ...
The curve is extended past its last density by (last CT + 100, density) in
ascending order of density, as the segmentation does; a slab's CT number is
the whole part of the curve's CT number for its density."""
import math
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PF = os.path.join(ROOT, "tests", "fixtures", "geometry", "programfolder")

PHANTOMS = [
    ("three-bands", 0.2, [("Water", 10), ("Bone", 2), ("Water", 10)]),
    ("lung-insert", 0.5, [("Water", 3), ("Lung", 5), ("Soft", 1.5), ("Aluminum", 1), ("Bone", 2)]),
]


def curve():
    lines = [l.split() for l in open(os.path.join(PF, "DefCTDen.dat")) if l.strip() and not l.startswith("#")]
    n = int(lines[0][0])
    return [(float(a), float(b)) for a, b in lines[1 : n + 1]]


def densities():
    out = {}
    for l in open(os.path.join(PF, "zelLinvex", "CTMaterials", "MatBase.dat")):
        f = l.split()
        if len(f) >= 5 and not l.startswith("#"):
            out[f[1]] = float(f[3])
    return out


def ct_of(points, d):
    if d > points[-1][1]:
        points.append((points[-1][0] + 100, d))
        return points[-1][0]
    if d <= points[0][1]:
        return points[0][0]
    for (c0, d0), (c1, d1) in zip(points, points[1:]):
        if d == d1:
            return c1
        if d1 > d:
            return c0 + (d - d0) * (c1 - c0) / (d1 - d0)
    return points[-1][0]


def main():
    dens = densities()
    rows = []
    for name, zbin, slabs in PHANTOMS:
        pts = curve()
        for d in sorted(dens[m] for m, _ in slabs):
            ct_of(pts, d)
        layers = []
        for m, t in slabs:
            n = int(math.floor(t / zbin + 0.5))
            layers += [int(ct_of(pts, dens[m]))] * n
        rows.append(" ".join([name, str(len(layers))] + [str(v) for v in layers]))
    out = os.path.join(ROOT, "tests", "fixtures", "geometry", "slab_reference.txt")
    with open(out, "w") as f:
        f.write("\n".join(rows) + "\n")
    print(out)


if __name__ == "__main__":
    sys.exit(main())
