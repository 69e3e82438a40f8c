#!/usr/bin/python3
"""Independent merge of per-process dose reports for the tests.

Usage: dose_oracle.py <output> <h1,h2,...> <report1> <report2> ...
Each report is read with numpy (lines holding "#" are comments; the first two
columns are the dose and its uncertainty). With N the sum of the histories h,
the merged dose is sum(h_i D_i) / N and its uncertainty sqrt(sum((h_i u_i)^2)) / N.
The output has one line "dose uncertainty" per voxel, written with repr.
"""
import sys

import numpy as np


def main():
    out, hs, reports = sys.argv[1], [float(x) for x in sys.argv[2].split(',')], sys.argv[3:]
    assert len(hs) == len(reports)
    h = np.array(hs, dtype=np.float64)
    data = [np.loadtxt(r, comments='#', usecols=(0, 1), ndmin=2) for r in reports]
    D = np.stack([d[:, 0] for d in data])
    U = np.stack([d[:, 1] for d in data])
    n = h.sum()
    dose = (h[:, None] * D).sum(axis=0) / n
    unc = np.sqrt(((h[:, None] * U) ** 2).sum(axis=0)) / n
    with open(out, 'w') as f:
        for d, u in zip(dose, unc):
            f.write('%r %r\n' % (float(d), float(u)))


if __name__ == '__main__':
    main()
