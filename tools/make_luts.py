#!/usr/bin/env python3
"""Writes the four colour tables of the program folder (".lut": index red green blue)."""
import os
import sys


def ramp(stops, i):
    t = i / 255.0
    for (t0, c0), (t1, c1) in zip(stops, stops[1:]):
        if t0 <= t <= t1:
            f = 0.0 if t1 == t0 else (t - t0) / (t1 - t0)
            return tuple(int(round(a + (b - a) * f)) for a, b in zip(c0, c1))
    return stops[-1][1]


TABLES = {
    "Rainbow.lut": ("Dose wash: blue, cyan, green, yellow, red",
                    [(0.0, (0, 0, 128)), (0.15, (0, 0, 255)), (0.35, (0, 255, 255)), (0.5, (0, 255, 0)),
                     (0.7, (255, 255, 0)), (0.88, (255, 0, 0)), (1.0, (128, 0, 0))]),
    "Polar.lut": ("Differences and gamma: blue below, white at the middle, red above",
                  [(0.0, (0, 0, 160)), (0.5, (255, 255, 255)), (1.0, (176, 0, 0))]),
    "Blue.lut": ("Image: black, blue, white",
                 [(0.0, (0, 0, 0)), (0.6, (40, 90, 255)), (1.0, (255, 255, 255))]),
    "Yellow.lut": ("Black to yellow",
                   [(0.0, (0, 0, 0)), (1.0, (255, 255, 0))]),
}


def main(folder):
    os.makedirs(folder, exist_ok=True)
    for name, (title, stops) in TABLES.items():
        with open(os.path.join(folder, name), "w", newline="\r\n") as f:
            f.write("# VOREN colour table: %s\n" % title)
            f.write("# index red green blue\n")
            for i in range(256):
                r, g, b = ramp(stops, i)
                f.write("%d %d %d %d\n" % (i, r, g, b))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "tests", "fixtures", "programfolder"))
