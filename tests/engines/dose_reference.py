#!/usr/bin/env python3
"""Reference computations on engine dose results, for tests (numpy).

  merge OUT REPORT...   merged dose of per-process voxel dose reports: per data
                        row sum(n_i D_i)/N and sqrt(sum((n_i u_i)^2))/N with n_i
                        the histories of report i; then the run's figures.
  txt2bin REPORT BIN    the data lines "dose unc" of a report as a binary dose
                        file (pairs of little-endian float64, x fastest).
  bin2txt BIN OUT       a binary dose file as "dose unc" lines.

Numbers are written with repr (shortest round trip) and "." decimals.
"""
import sys

import numpy as np


def read_report(path):
    """Data rows (dose, unc) and the trailer figures of one report."""
    rows = []
    figures = {}
    with open(path, "r", encoding="ascii", newline=None) as f:
        lines = [l.rstrip("\r\n") for l in f]
    for i, line in enumerate(lines):
        if "#" in line or not line.strip():
            key = line.strip()
            if i + 1 < len(lines):
                value = lines[i + 1].replace("#", "").replace(" ", "")
                try:
                    figures[key] = float(value)
                except ValueError:
                    pass
            continue
        words = line.split()
        rows.append((float(words[0]), float(words[1])))
    return np.array(rows, dtype=np.float64), figures


def merge(out, reports):
    data = []
    hist = []
    times = []
    sigmas = []
    for r in reports:
        rows, fig = read_report(r)
        data.append(rows)
        hist.append(fig["#   No. of histories simulated [N]:"])
        times.append(fig["#   CPU time [t] (s):"])
        sigmas.append(fig["#   Average uncertainty (above 1/2 max score) in % [uncert]:"])
    rows = min(len(d) for d in data)
    n = np.array(hist)
    total = n.sum()
    dose = sum(n[i] * data[i][:rows, 0] for i in range(len(data))) / total
    unc = np.sqrt(sum((n[i] * data[i][:rows, 1]) ** 2 for i in range(len(data)))) / total
    sigma2 = float(np.sum((n * np.array(sigmas)) ** 2) / total ** 2)
    speed = float(sum(n[i] / times[i] for i in range(len(n)) if times[i] > 0))
    with open(out, "w", encoding="ascii", newline="\n") as f:
        for d, u in zip(dose, unc):
            f.write(f"{float(d)!r} {float(u)!r}\n")
        f.write(f"# N {float(total)!r}\n")
        f.write(f"# uncert {float(np.sqrt(sigma2))!r}\n")
        f.write(f"# intrinsic {1.0 / (sigma2 * total)!r}\n")
        f.write(f"# absolute {speed / (sigma2 * total)!r}\n")


def txt2bin(report, binary):
    rows, _ = read_report(report)
    rows.astype("<f8").tofile(binary)


def bin2txt(binary, out):
    rows = np.fromfile(binary, dtype="<f8").reshape(-1, 2)
    with open(out, "w", encoding="ascii", newline="\n") as f:
        for d, u in rows:
            f.write(f"{float(d)!r} {float(u)!r}\n")


def main(argv):
    if len(argv) >= 3 and argv[0] == "merge":
        merge(argv[1], argv[2:])
    elif len(argv) == 3 and argv[0] == "txt2bin":
        txt2bin(argv[1], argv[2])
    elif len(argv) == 3 and argv[0] == "bin2txt":
        bin2txt(argv[1], argv[2])
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
