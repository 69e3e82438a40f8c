"""Reads an OmniPro I'mRT ASCII plane and compares it with the same plane cut
by numpy from the raw dose volume.

usage: opg_plane.py file.opg volume.raw nx ny nz axis index scale
  volume.raw: float64 little endian, x fastest; axis 0 x, 1 y, 2 z;
  scale: 0 for a plane normalised to 100 at its maximum, else the factor
  the values were written with (1000 for Gy written as mGy).
Prints "ok" and exits 0 when every value agrees within the file's rounding."""
import os
import sys

import numpy as np

sys.dont_write_bytecode = True  # no cache folder in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "shell"))
from plane_oracle import cut  # noqa: E402


def read_opg(path):
    with open(path, "rb") as f:
        lines = f.read().decode("utf-8").replace("\r\n", "\n").split("\n")
    cols = rows = None
    for l in lines:
        if l.startswith("No. of Columns:"):
            cols = int(l.split(":")[1])
        elif l.startswith("No. of Rows:"):
            rows = int(l.split(":")[1])
    start = lines.index("Y[cm]") + 1
    xs = [float(t) for t in lines[start - 2].split()[1:] if t != ","]
    grid, ys = [], []
    for l in lines[start:]:
        if l.startswith("</asciibody>"):
            break
        parts = [p.strip() for p in l.split(",") if p.strip()]
        ys.append(float(parts[0]))
        grid.append([float(p) for p in parts[1:]])
    a = np.array(grid)
    assert a.shape == (rows, cols), (a.shape, rows, cols)
    assert len(xs) == cols
    return a[::-1], np.array(ys[::-1])  # row 0 at the bottom, as the plane stores it


def main():
    opg, raw = sys.argv[1], sys.argv[2]
    nx, ny, nz, axis, index = (int(v) for v in sys.argv[3:8])
    scale = float(sys.argv[8])
    vol = np.fromfile(raw, dtype="<f8").reshape(nz, ny, nx)
    plane = cut(vol, axis, index)
    expected = plane * (100.0 / plane.max() if scale == 0 else scale)
    got, ys = read_opg(opg)
    if got.shape != expected.shape:
        print("shape", got.shape, expected.shape)
        return 1
    if not np.all(np.diff(ys) > 0):
        print("row coordinates not ascending")
        return 1
    err = np.max(np.abs(got - expected))
    if err > 0.0005 + 1e-9 * np.max(np.abs(expected)):
        print("largest difference", err)
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
