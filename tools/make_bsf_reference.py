#!/usr/bin/python3
"""Reference values of the back-scatter interpolation, computed with numpy.

Reads the two back-scatter tables from model/LinacCatalogueData.h and writes
tests/fixtures/dosecalib/bsf_reference.txt: one line per point, "table A B value",
where value is numpy.interp applied along the first axis on every row and then
along the second axis (clamped at the ends, as the program does).
Run with Debian's /usr/bin/python3 (python3-numpy)."""
import pathlib
import re

import numpy as np

root = pathlib.Path(__file__).resolve().parent.parent
header = (root / "model" / "LinacCatalogueData.h").read_text()


def table(name):
    m = re.search(name + r"\{\{(.*?)\}\};", header, re.S)
    values = [float(v) for v in re.findall(r"-?\d+(?:\.\d*)?", m.group(1))]
    assert len(values) == 72, name
    return np.array(values[:8]), np.array(values[8:]).reshape(8, 8)


def bilinear(nodes, grid, a, b):
    rows = np.array([np.interp(a, nodes, grid[r, :]) for r in range(8)])
    return float(np.interp(b, nodes, rows))


rng = np.random.default_rng(20261217)
points = [(a, b) for a in (0.5, 1.0, 2.5, 6.0, 8.0, 10.0, 39.9, 40.0, 45.0)
          for b in (0.0, 1.0, 3.0, 4.5, 12.0, 25.0, 40.0, 60.0)]
points += [(float(a), float(b)) for a, b in rng.uniform(0.0, 42.0, size=(40, 2)).round(6)]

lines = ["# table A B value: numpy.interp along A on every row, then along B"]
for name in ("BSFTableLowE", "BSFTableHighE"):
    nodes, grid = table(name)
    for a, b in points:
        lines.append(f"{name} {a!r} {b!r} {bilinear(nodes, grid, a, b)!r}")
out = root / "tests" / "fixtures" / "dosecalib" / "bsf_reference.txt"
out.write_text("\n".join(lines) + "\n")
print(f"{len(lines) - 1} points written to {out}")
