#!/usr/bin/env python3
"""Independent decoder of IAEA phase-space records (NumPy), for the benchmark.

    iaea_reference.py HEADER PHSP SAMPLE

HEADER and PHSP are the file pair; SAMPLE holds the particles a decoder gave
for some records, one line each:
    index kPar E X Y Z U V W Wt newShower histInc nHist Ei0 .. Ei(n-1)
Each record of the sample is decoded here from the format alone (a type byte
whose sign is W's sign, E whose sign bit marks a new history, then X, Y, Z, U,
V, Weight where stored, the extra floats and the extra longs, little-endian;
W = sqrt(1 - U^2 - V^2) in single precision) and compared field by field
(a file of particles of types 1, 2 and 3).
History numbers start at 1 and add the extra long declared as the incremental
history number (type 1) of every record up to this one. Prints what differs
and exits 1 on any difference, 0 when all agree.
"""
import sys

import numpy as np


def header_values(path):
    lines = [l.strip() for l in open(path, encoding="latin-1").read().splitlines()]

    def after(key):
        i = [l.upper() for l in lines].index(key)
        return lines[i + 1:]

    cont = [int(float(l.split("/")[0])) for l in after("$RECORD_CONTENTS:")[:9]]
    rest = after("$RECORD_CONTENTS:")[9:]
    nf, ni = cont[7], cont[8]
    floats = [int(float(l.split("/")[0])) for l in rest[:nf]]
    longs = [int(float(l.split("/")[0])) for l in rest[nf:nf + ni]]
    consts = after("$RECORD_CONSTANT:")
    values, k = [], 0
    for i in range(7):
        if cont[i] == 1:
            values.append(None)
        else:
            values.append(float(consts[k].split()[0]))
            k += 1
    return cont, values, floats, longs


def main():
    header, phsp, sample = sys.argv[1:4]
    cont, const, floats, longs = header_values(header)
    names = ["X", "Y", "Z", "U", "V", "W", "Wt"]
    fields = [("type", "i1"), ("E", "<f4")]
    for i, n in enumerate(names):
        if i != 5 and cont[i] == 1:
            fields.append((n, "<f4"))
    fields += [("f%d" % i, "<f4") for i in range(len(floats))]
    fields += [("l%d" % i, "<i4") for i in range(len(longs))]
    rec = np.dtype(fields)
    data = np.memmap(phsp, dtype=rec, mode="r")
    hist = longs.index(1) if 1 in longs else -1
    if hist < 0:
        print("the file stores no incremental history number: not checked here")
        return 1

    rows = [l.split() for l in open(sample) if l.strip()]
    idx = np.array([int(r[0]) for r in rows], dtype=np.int64)
    # History numbers: 1 + the increments of every record up to and including each one.
    nhist = np.empty(len(idx), dtype=np.int64)
    order = np.argsort(idx)
    total, start, j = 1, 0, 0
    chunk = 1 << 23
    inc = data["l%d" % hist]
    while j < len(order):
        end = min(start + chunk, len(data))
        c = np.cumsum(inc[start:end], dtype=np.int64)
        while j < len(order) and idx[order[j]] < end:
            nhist[order[j]] = total + c[idx[order[j]] - start]
            j += 1
        total += int(c[-1]) if len(c) else 0
        start = end
        if start >= len(data):
            break

    bad = 0
    code = {1: 1, 2: 0, 3: 2}
    f32 = np.float32
    for r, i, nh in zip(rows, idx, nhist):
        d = data[i]
        t = int(d["type"])
        e = f32(d["E"])
        u = f32(d["U"]) if "U" in rec.names else f32(const[3])
        v = f32(d["V"]) if "V" in rec.names else f32(const[4])
        dd = u * u + v * v
        if dd < f32(1):
            w = np.sqrt(f32(1) - dd)
        else:
            q = np.sqrt(dd)
            u, v, w = u / q, v / q, f32(0)
        if t < 0:
            w = -w
        inc_i = int(d["l%d" % hist])
        want = {
            "kPar": code.get(abs(t), -1),
            "E": abs(e),
            "X": f32(d["X"]) if "X" in rec.names else f32(const[0]),
            "Y": f32(d["Y"]) if "Y" in rec.names else f32(const[1]),
            "Z": f32(d["Z"]) if "Z" in rec.names else f32(const[2]),
            "U": u,
            "V": v,
            "W": w,
            "Wt": f32(d["Wt"]) if "Wt" in rec.names else f32(const[6]),
            "newShower": 1 if inc_i > 0 else 0,
            "histInc": inc_i,
            "nHist": int(nh),
        }
        got_names = ["kPar", "E", "X", "Y", "Z", "U", "V", "W", "Wt", "newShower", "histInc", "nHist"]
        got = dict(zip(got_names, r[1:13]))
        for n in got_names:
            g = got[n]
            ok = (int(g) == want[n]) if n in ("kPar", "newShower", "histInc", "nHist") else (f32(float(g)) == want[n])
            if not ok:
                bad += 1
                if bad <= 20:
                    print("record %d: %s is %s, the format gives %s" % (i, n, g, want[n]))
        for k in range(len(longs)):
            if int(r[13 + k]) != int(d["l%d" % k]):
                bad += 1
                if bad <= 20:
                    print("record %d: extra long %d is %s, the file holds %d" % (i, k, r[13 + k], int(d["l%d" % k])))
    print("%d records compared field by field, %d differences" % (len(rows), bad))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
