#!/usr/bin/python3
"""Writes the block-averaging fixture of tests/fixtures/pack: a 12 x 10 x 8
CT volume of random CT numbers (int16 little-endian, x fastest, then y, then
z) and, for each reduction with whole-number ratios, the exact block mean
computed here with numpy, rounded half to even:

  pack-input.raw               12 x 10 x 8
  pack-6x10x4.raw              ratios 2, 1, 2 (the image reduction)
  pack-12x5x8.raw              ratios 1, 2, 1 (compacting slices)
  pack-6x5x4.raw               ratios 2, 2, 2
  pack-4x10x8.raw              ratios 3, 1, 1

Needs Debian's python3-numpy. Run from anywhere:
    /usr/bin/python3 tools/make_pack_reference.py
"""
import os

import numpy as np

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "fixtures", "pack")
NX, NY, NZ = 12, 10, 8
TARGETS = [(6, 10, 4), (12, 5, 8), (6, 5, 4), (4, 10, 8)]


def main():
    os.makedirs(OUT, exist_ok=True)
    rng = np.random.RandomState(20251217)
    vol = rng.randint(0, 4001, size=(NZ, NY, NX)).astype(np.int16)  # [z][y][x]
    vol.astype("<i2").tofile(os.path.join(OUT, "pack-input.raw"))
    for nx, ny, nz in TARGETS:
        rx, ry, rz = NX // nx, NY // ny, NZ // nz
        blocks = vol.astype(np.int64).reshape(nz, rz, ny, ry, nx, rx)
        mean = blocks.sum(axis=(1, 3, 5)) / (rx * ry * rz)
        np.round(mean).astype("<i2").tofile(os.path.join(OUT, f"pack-{nx}x{ny}x{nz}.raw"))
    print("fixtures written to", os.path.normpath(OUT))


if __name__ == "__main__":
    main()
