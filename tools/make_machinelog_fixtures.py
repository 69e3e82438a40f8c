#!/usr/bin/env python3
"""Writes the machine-log fixtures of tests/fixtures/machinelogs and their
expected values, computed here independently of the C++ code.

Trajectory logs (tlog/): binary files laid out as the log format describes
(versions 2.1, 3.0, 4.0; no subbeams; an extra axis 64; a truncated file; MU
resets; a kV log without MLC; a pair with different axis tables); for each the
converted bank A and bank B lines in <name>.A.txt / <name>.B.txt.

Dynalog pairs (dlg/<set>/): text files of one treatment; expected.txt holds
the beam order and, for several sampling settings, the emitted records of each
beam (line index and MU) and their total.

With the committed project of the three-beam set's plan (project/LOGS.vpj):
the actual map of a beam from the planned leaves (project/fluence_expected.txt)
and the fields of the plan rebuilt with three samplings (project/fields_*.txt).

Usage: tools/make_machinelog_fixtures.py [output folder]
"""
import math
import os
import struct
import sys

OUT = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "tests", "fixtures", "machinelogs")
UID = "1.2.246.352.71.5.129281855666.40440.20180809112334"


class Lcg:
    def __init__(self, seed):
        self.s = seed

    def next(self, n):
        self.s = (self.s * 1103515245 + 12345) % 2147483648
        return self.s % n


def f32(v):
    return struct.unpack("<f", struct.pack("<f", v))[0]


# ---------------------------------------------------------------- trajectory logs

STD_AXES = [0, 1, 2, 3, 4, 5, 9, 40, 41, 42, 50]
NLEAF = 60


def samples_of(ident, nleaf):
    return 2 + 2 * nleaf if ident == 50 else 1


def subbeam_size(version):
    try:
        v = float(version)
    except ValueError:
        v = 2.0
    return 560 if v >= 3.0 else 80


def make_snapshots(count, mu_values, seed, axes, nleaf):
    """One dict per snapshot: axis -> list of (expected, actual)."""
    rnd = Lcg(seed)
    snaps = []
    for s in range(count):
        snap = {}
        for a in axes:
            n = samples_of(a, nleaf) if a != 64 else 3
            vals = []
            for j in range(n):
                if a == 40:
                    e = mu_values[s]
                    vals.append((f32(e), f32(e)))
                    continue
                if a == 1:
                    e = 181.0 + 10.3 * s
                elif a == 0:
                    e = 30.05
                elif a in (2, 3, 4, 5):
                    e = 5.0 + 0.37 * a + 0.01 * s
                elif a == 9:
                    e = 359.5
                elif a == 41:
                    e = float(s % 3 == 2)
                elif a == 42:
                    e = float(s // 2)
                elif a == 50:
                    e = (-1.0 if j < 2 + nleaf and j >= 2 else 1.0) * (0.5 + 0.013 * j + 0.1 * s)
                else:
                    e = 0.25 * j
                act = e + (rnd.next(200) - 100) * 0.0007
                vals.append((f32(e), f32(act)))
            snap[a] = vals
        snaps.append(snap)
    return snaps


def write_tlog(path, version, axes, subbeam_mus, snaps, mlc=2, nleaf=NLEAF, cut=0):
    samples = [3 if a == 64 else samples_of(a, nleaf) for a in axes]
    head = b"VOSTL".ljust(16, b"\0") + version.encode().ljust(16, b"\0")
    head += struct.pack("<iii", 1024, 20, len(axes))
    head += struct.pack("<%di" % len(axes), *axes) + struct.pack("<%di" % len(axes), *samples)
    head += struct.pack("<iiiii", 1, len(subbeam_mus), 0, len(snaps), mlc)
    head = head.ljust(1024, b"\0")
    size = subbeam_size(version)
    for i, mu in enumerate(subbeam_mus):
        rec = struct.pack("<if", i, mu).ljust(size, b"\0")
        head += rec
    body = bytearray()
    for snap in snaps:
        for a, n in zip(axes, samples):
            for j in range(n):
                e, act = snap[a][j]
                body += struct.pack("<ff", e, act)
    data = head + bytes(body)
    if cut:
        data = data[:-cut]
    with open(path, "wb") as f:
        f.write(data)
    return samples


def convert(name, subbeam_mus, snaps, nleaf, file_index, axes):
    """The two line lists of one file, from the conversion rules."""
    mu = 0.0
    for m in subbeam_mus:
        mu += f32(m)
    if not mu > 0:
        cum, prev = 0.0, 0.0
        for s in snaps:
            a = s[40][0][1] if 40 in s else 0.0
            d = a - prev
            if d < 0:
                d = a
            prev = a
            cum += d
        mu = cum
    scale = 25000.0 / mu
    p = [x for x in name.split("_") if x][0]
    uid = UID + "," + str(file_index + 1)
    bank_a = ["B", "TRUEBEAM, TRAJECTORY FILE," + p, uid, "254", str(nleaf), "1"]
    bank_b = list(bank_a)

    def act(s, axis, j=0):
        return s[axis][j][1] if axis in s else 0.0

    def exp(s, axis, j=0):
        return s[axis][j][0] if axis in s else 0.0

    cum, prev = 0.0, 0.0
    for s in snaps:
        a40 = act(s, 40)
        d = a40 - prev
        if d < 0:
            d = a40
        prev = a40
        cum += d
        common = [math.trunc(cum * scale), math.trunc(act(s, 42)), math.trunc(act(s, 41)), 1]
        for axis in (1, 9, 1, 0, 2, 3, 4, 5):
            common.append(math.trunc(10 * act(s, axis)))
        c = "".join("%d," % v for v in common)
        la = c + "%d,%d," % (math.trunc(512 * exp(s, 50, 0)), math.trunc(512 * act(s, 50, 0)))
        for k in range(nleaf):
            e, x = math.trunc(512 * exp(s, 50, 2 + k)), math.trunc(512 * act(s, 50, 2 + k))
            la += ",%d,%d,%d,%d" % (e, x, e, x)
        lb = c + "%d,%d" % (math.trunc(512 * exp(s, 50, 1)), math.trunc(512 * act(s, 50, 1)))
        for k in range(nleaf):
            e, x = math.trunc(512 * exp(s, 50, 2 + nleaf + k)), math.trunc(512 * act(s, 50, 2 + nleaf + k))
            lb += ",%d,%d,%d,%d" % (e, x, e, x)
        bank_a.append(la)
        bank_b.append(lb)
    return bank_a, bank_b, mu


def save_lines(path, lines):
    with open(path, "w", newline="\n") as f:
        for line in lines:
            f.write(line + "\n")


def trajectory_fixtures():
    d = os.path.join(OUT, "tlog")
    os.makedirs(d, exist_ok=True)
    for f in os.listdir(d):
        os.remove(os.path.join(d, f))
    # MU with a reset (a new subbeam restarting at 0).
    mus = [0.0, 3.0, 7.5, 12.0, 2.0, 6.0, 9.0, 10.0]
    cases = [
        ("p21_Plan_F1_TX_20240101100000.bin", "2.1", STD_AXES, [10.0, 12.0], mus, 1),
        ("p30_Plan_F1_TX_20240101100100.bin", "3.0", STD_AXES, [15.0, 7.0], mus, 2),
        ("p40_Plan_F1_TX_20240101100200.bin", "4.0", STD_AXES, [22.0], mus, 3),
        ("p00_Plan_F1_TX_20240101100300.bin", "2.1", STD_AXES, [], mus, 4),
        ("p64_Plan_F1_TX_20240101100400.bin", "4.0", STD_AXES[:7] + [64] + STD_AXES[7:], [22.0], mus, 5),
    ]
    for name, version, axes, sub, mu_values, seed in cases:
        snaps = make_snapshots(len(mu_values), mu_values, seed, axes, NLEAF)
        write_tlog(os.path.join(d, name), version, axes, sub, snaps)
        a, b, mu = convert(name, sub, snaps, NLEAF, 0, axes)
        stem = name[:-4]
        save_lines(os.path.join(d, stem + ".A.txt"), a)
        save_lines(os.path.join(d, stem + ".B.txt"), b)
        save_lines(os.path.join(d, stem + ".mu.txt"), [repr(mu)])
    # Three snapshots whose MU steps give the dose fractions 0, 12500, 25000.
    snaps = make_snapshots(3, [0.0, 5.0, 10.0], 6, STD_AXES, NLEAF)
    write_tlog(os.path.join(d, "three_x.bin"), "2.1", STD_AXES, [4.0, 6.0], snaps)
    # Truncated: the last snapshot lacks its final bytes.
    snaps = make_snapshots(4, [0, 1, 2, 3], 7, STD_AXES, NLEAF)
    write_tlog(os.path.join(d, "cut_Plan_F1_TX_20240101100500.bin"), "2.1", STD_AXES, [3.0], snaps, cut=6)
    # kV imaging log: no MLC axis, no MU.
    kv_axes = [0, 1, 2, 3, 4, 5, 41]
    snaps = make_snapshots(4, [0, 0, 0, 0], 8, kv_axes, NLEAF)
    write_tlog(os.path.join(d, "kv_Plan_KV_TX_20240101100600.bin"), "2.1", kv_axes, [], snaps)
    # A second file with an axis table different from the first.
    other = [0, 1, 2, 3, 4, 5, 40, 41, 42, 50]
    snaps = make_snapshots(3, [0, 1, 2], 9, other, NLEAF)
    write_tlog(os.path.join(d, "odd_Plan_F2_TX_20240101100700.bin"), "2.1", other, [2.0], snaps)
    # Not a trajectory log.
    with open(os.path.join(d, "text_Plan_F3_TX_20240101100800.bin"), "wb") as f:
        f.write(b"not a log at all, just some text bytes")
    # Integer axes at and beyond 32 bits: beam hold -2^31 converts (and is
    # compared without overflow); 3e9, or a control point without a value, is refused.
    for name, axis, value in (("int41_Plan_F1_TX_20240101100900.bin", 41, -2147483648.0),
                              ("big41_Plan_F1_TX_20240101101000.bin", 41, 3.0e9),
                              ("nan42_Plan_F1_TX_20240101101100.bin", 42, float("nan"))):
        snaps = make_snapshots(3, [0.0, 5.0, 10.0], 10, STD_AXES, NLEAF)
        snaps[1][axis] = [(f32(value), f32(value))]
        write_tlog(os.path.join(d, name), "2.1", STD_AXES, [10.0], snaps)
        if value == value and abs(value) < 2147483648.5:
            a, b, mu = convert(name, [10.0], snaps, NLEAF, 0, STD_AXES)
            save_lines(os.path.join(d, name[:-4] + ".A.txt"), a)
            save_lines(os.path.join(d, name[:-4] + ".B.txt"), b)


# ---------------------------------------------------------------- Dynalogs

def dynalog_records(beam, nrec, nleaf, seed, holds=(), offs=(), spike=None):
    """Record lines of bank A and bank B of one beam."""
    rnd = Lcg(seed)
    a_lines, b_lines = [], []
    seg_len = 4
    for r in range(nrec):
        seg = r // seg_len
        dose = round(25000 * (r + 1) / nrec)
        hold = 1 if r in holds else 0
        on = 0 if r in offs else 1
        gantry = (1800 + 100 * beam + 3 * r) % 3600
        head = [dose, seg, hold, on, 0, 1, gantry, 900, 50 + beam, 52, 48, 47]
        lines = []
        for bank in (0, 1):
            vals = list(head) + [3852 + bank, 3850 + bank]
            for k in range(nleaf):
                exp = (1 if bank == 0 else -1) * (400 + 37 * k + 111 * seg) + 17 * beam
                err = rnd.next(21) - 10
                if spike and spike == (r, bank, k):
                    err = 80
                act = exp + err
                vals += [exp, act, exp, act]
            lines.append(",".join(str(v) for v in vals))
        a_lines.append(lines[0])
        b_lines.append(lines[1])
    return a_lines, b_lines


def decode(a_rows, b_rows, r, nleaf):
    a = [float(x) for x in a_rows[r].split(",") if x]
    b = [float(x) for x in b_rows[r].split(",") if x]
    p = r - 1 if r > 0 else r
    pa = [float(x) for x in a_rows[p].split(",") if x]
    pb = [float(x) for x in b_rows[p].split(",") if x]
    err, leaf = 0.0, 0
    for k in range(nleaf):
        c = 14 + 4 * k
        ea = 10 * abs(pa[c] / 512 - a[c + 1] / 512)
        eb = 10 * abs(pb[c] / 512 - b[c + 1] / 512)
        e = max(ea, eb)
        if leaf == 0 or e > err:
            err, leaf = e, k + 1
    return {"dose": a[0], "seg": int(a[1]), "hold": int(a[2]), "on": int(a[3]), "err": err}


def walk(a_rows, b_rows, nleaf, step, tol_on, tolerance, uniform):
    """Emitted (line index, MU) of one beam with the sampling rules."""
    out = []
    deltastep = 0
    last = 0.0
    n = len(a_rows)
    prev_on = None
    for r in range(n):
        deltastep += 1
        nxt = int(a_rows[r + 1].split(",")[1]) if r + 1 < n else None
        rec = decode(a_rows, b_rows, r, nleaf)
        if prev_on is None:
            prev_on = rec["on"]
        over = tol_on and rec["err"] >= tolerance
        if not uniform:
            deltastep = step if (nxt != rec["seg"] or over) else 0
        if deltastep == step:
            deltastep = 0
            mu = abs(rec["dose"] - last)
            if prev_on - rec["hold"] >= 1:
                out.append((r, mu))
                last = rec["dose"]
            else:
                deltastep = step - 1
        prev_on = rec["on"]
    return out


def dynalog_set(name, beams, nleaf, uid, settings, bad=None):
    d = os.path.join(OUT, "dlg", name)
    os.makedirs(d, exist_ok=True)
    for f in os.listdir(d):
        os.remove(os.path.join(d, f))
    beam_rows = []
    for i, (beam, nrec, stamp, extra) in enumerate(beams):
        a, b = dynalog_records(beam, nrec, nleaf, 100 + i, **extra)
        if bad and bad[0] == i:
            fields = b[bad[1]].split(",")
            fields[19] = "x7"
            b[bad[1]] = ",".join(fields)
        for bank, rows in (("A", a), ("B", b)):
            header = ["B", "Doe, John, PAT01", "%s,%d" % (uid, beam), "0", str(nleaf), "0"]
            save_lines(os.path.join(d, "%s%s_PAT01.dlg" % (bank, stamp)), header + rows)
        beam_rows.append((beam, "A%s_PAT01" % stamp, a, b))
    order = sorted(beam_rows, key=lambda x: x[0])
    exp = ["order " + " ".join(x[1] for x in order)]
    for step, tol_on, tolerance, uniform in settings:
        total = 0
        for slot, (beam, stem, a, b) in enumerate(order):
            if bad and beam_rows[bad[0]][1] == stem:
                break
            em = walk(a, b, nleaf, step, tol_on, tolerance, uniform)
            total += len(em)
            exp.append("walk step=%d tol=%d tolerance=%r uniform=%d slot=%d lines=%s mus=%s" % (
                step, tol_on, tolerance, uniform, slot, ",".join(str(r) for r, _ in em),
                ",".join("%d" % m for _, m in em)))
        exp.append("realseg step=%d tol=%d tolerance=%r uniform=%d count=%d" % (step, tol_on, tolerance, uniform, total))
    save_lines(os.path.join(d, "expected.txt"), exp)


HD120 = [0.5] * 14 + [0.25] * 32 + [0.5] * 14


def record(a_rows, b_rows, r, nleaf):
    """Jaws (cm) and expected/actual leaves (cm) of record r; expected from the previous line."""
    a = [float(x) for x in a_rows[r].split(",") if x]
    b = [float(x) for x in b_rows[r].split(",") if x]
    p = r - 1 if r > 0 else r
    pa = [float(x) for x in a_rows[p].split(",") if x]
    pb = [float(x) for x in b_rows[p].split(",") if x]
    return {"y1": a[8] / 10.0, "y2": a[9] / 10.0, "x1": a[10] / 10.0, "x2": a[11] / 10.0,
            "ea": [pa[14 + 4 * k] / 512.0 for k in range(nleaf)], "aa": [a[15 + 4 * k] / 512.0 for k in range(nleaf)],
            "eb": [pb[14 + 4 * k] / 512.0 for k in range(nleaf)], "ab": [b[15 + 4 * k] / 512.0 for k in range(nleaf)]}


def r2(v):
    return round(v * 100) / 100


def fluence(beams, slot, nleaf, widths, rw, step, tol_on, tolerance, uniform, planned=None):
    """Expected and actual maps of one beam, pixel by pixel: the actual map
    from the actual positions, or with `planned` (the beam's fields of the
    project: weight, bank A, bank B) from the planned leaves at the first
    emitted record."""
    mx1 = my1 = mx2 = my2 = 0.0
    max_dose = []
    for a, b in beams:
        md = 0.0
        for r, _ in walk(a, b, nleaf, 1, False, 0.1, True):
            rec = record(a, b, r, nleaf)
            mx1, my1, mx2, my2 = max(mx1, rec["x1"]), max(my1, rec["y1"]), max(mx2, rec["x2"]), max(my2, rec["y2"])
            md = max(md, float(a[r].split(",")[0]))
        max_dose.append(md)
    mx = max(mx1, mx2) + 0.5
    my = max(my1, my2) + 0.5
    W = 2 * math.trunc(mx / 0.05)
    H = 8 * math.trunc(my)
    xs = [20 - math.trunc(mx) + 0.05 * j for j in range(W)]
    ys = [20 + math.trunc(my) - 0.25 * i for i in range(H)]
    edges = [0.0] * len(widths)
    total = 0.0
    for w in widths:
        total += w
    edges[-1] = 20 + total / 2
    for k in range(len(widths) - 1, 0, -1):
        edges[k - 1] = edges[k] - widths[k]

    def leaf_row(y):
        for k in range(1, len(edges)):
            if edges[k - 1] < y <= edges[k]:
                return k
        return -1

    E = [[0.0] * W for _ in range(H)]
    A = [[0.0] * W for _ in range(H)]
    a_rows, b_rows = beams[slot]
    first = True
    for r, mu in walk(a_rows, b_rows, nleaf, step, tol_on, tolerance, uniform):
        rec = record(a_rows, b_rows, r, nleaf)
        for i, y in enumerate(ys):
            if not (r2(20 - rec["y1"]) <= y <= r2(20 + rec["y2"])):
                continue
            k = leaf_row(y)
            if k < 0 or k >= nleaf:
                continue
            for j, x in enumerate(xs):
                if not (r2(20 - rec["x1"]) < x < r2(20 + rec["x2"])):
                    continue
                if r2(20 - rec["eb"][k]) < x < r2(20 + rec["ea"][k]):
                    E[i][j] += mu
                if planned is None:
                    if r2(20 - rec["ab"][k]) < x < r2(20 + rec["aa"][k]):
                        A[i][j] += mu
                elif first:
                    for w, fa, fb in planned:
                        if r2(20 - fb[k]) < x < r2(20 + fa[k]):
                            A[i][j] += w * sum(max_dose)
        first = False
    fe = rw / max_dose[slot]
    fa = fe if planned is None else 1 / max_dose[slot]
    return W, H, [[v * fe for v in row] for row in E], [[v * fa for v in row] for row in A]


def fluence_fixtures():
    d = os.path.join(OUT, "dlg", "order312")
    names = sorted(n for n in os.listdir(d) if n.startswith("A"))
    beams = []
    for n in names:
        a = open(os.path.join(d, n)).read().split("\n")[6:]
        b = open(os.path.join(d, "B" + n[1:])).read().split("\n")[6:]
        beam = int(open(os.path.join(d, n)).read().split("\n")[2].split(",")[1])
        beams.append((beam, [x for x in a if x], [x for x in b if x]))
    beams = [(a, b) for _, a, b in sorted(beams, key=lambda x: x[0])]
    # Relative weight 3 (three beams of weight 1 each); an HD 120 stack.
    for tag, slot, setting in (("seg", 0, (1, True, 0.3, False)), ("uni", 2, (2, False, 0.1, True))):
        W, H, E, A = fluence(beams, slot, NLEAF, HD120, 3.0, *setting)
        out = ["%d %d" % (W, H)]
        for grid in (E, A):
            for row in grid:
                out.append(" ".join(repr(v) for v in row))
        save_lines(os.path.join(d, "fluence_%s.txt" % tag), out)


def read_project(path):
    """The plan of a project file: its UID and fields (beam, weight, meterset,
    MLC code, banks, table angle, isocentre)."""
    kv = {}
    for line in open(path, encoding="latin-1").read().split("\n"):
        line = line.rstrip("\r")
        if "=" in line:
            k, v = line.split("=", 1)
            kv[k] = v.strip()
    fields = []
    for n in range(1, int(kv["NFIELDS"]) + 1):
        f = "F(%d)" % n
        nleaf = 0
        while f + "MLCabank(%d)" % nleaf in kv:
            nleaf += 1
        fields.append({
            "beam": int(kv[f + "BEAM"]), "weight": float(kv[f + "WGHT"]), "bdose": float(kv[f + "BDOS"]),
            "code": int(kv[f + "MLC"]),
            "a": [float(kv[f + "MLCabank(%d)" % k]) for k in range(nleaf)],
            "b": [float(kv[f + "MLCbbank(%d)" % k]) for k in range(nleaf)],
            "t": float(kv[f + "ANGt"]),
            "iso": [float(kv[f + "ISO" + c]) for c in "xyz"]})
    return kv.get("PLANUID", ""), fields


def beam_lists(d):
    names = sorted(n for n in os.listdir(d) if n.startswith("A") and n.endswith(".dlg"))
    beams = []
    for n in names:
        a = open(os.path.join(d, n)).read().split("\n")[6:]
        b = open(os.path.join(d, "B" + n[1:])).read().split("\n")[6:]
        beam = int(open(os.path.join(d, n)).read().split("\n")[2].split(",")[1])
        beams.append((beam, [x for x in a if x], [x for x in b if x]))
    return [(a, b) for _, a, b in sorted(beams, key=lambda x: x[0])]


def plan_angle(logged):
    a = 180 - logged
    return a + 360 if a < 0 else a


def project_fixtures():
    """With the committed project of the three-beam set: the actual map from
    the planned leaves ("reconstruct from expected positions") and the fields
    of the rebuilt plan for two samplings."""
    d = os.path.join(OUT, "project")
    uid, fields = read_project(os.path.join(d, "LOGS.vpj"))
    beams = beam_lists(os.path.join(OUT, "dlg", "order312"))
    nbeams = len(set(f["beam"] for f in fields))
    rw = [nbeams * sum(f["weight"] for f in fields if f["beam"] == j) for j in range(len(beams))]
    max_dose = []
    for a, b in beams:
        md = 0.0
        for r, _ in walk(a, b, NLEAF, 1, False, 0.1, True):
            md = max(md, float(a[r].split(",")[0]))
        max_dose.append(md)
    slot = 1
    planned = [(f["weight"], f["a"], f["b"]) for f in fields if f["beam"] == slot]
    W, H, E, A = fluence(beams, slot, NLEAF, HD120, rw[slot], 2, False, 0.1, True, planned)
    out = ["%d %d" % (W, H)]
    for grid in (E, A):
        for row in grid:
            out.append(" ".join(repr(v) for v in row))
    save_lines(os.path.join(d, "fluence_expected.txt"), out)
    total = sum(max_dose)
    if not total > 1:
        total = 1.0
    for tag, (step, tol_on, tolerance, uniform, from_expected, reset) in (
            ("seg", (1, True, 0.3, False, False, False)), ("uni", (3, False, 0.1, True, True, False)),
            ("reset", (2, False, 0.1, True, False, True))):
        out = []
        for s, (a_rows, b_rows) in enumerate(beams):
            first = [f for f in fields if f["beam"] == s][0]
            for r, mu in walk(a_rows, b_rows, NLEAF, step, tol_on, tolerance, uniform):
                rec = record(a_rows, b_rows, r, NLEAF)
                p = r - 1 if r > 0 else r
                gantry = float(a_rows[p].split(",")[6]) / 10.0
                coll = float(a_rows[r].split(",")[7]) / 10.0
                if reset:
                    g = c = t = 0.0
                    iso = [0.0, 0.0, 0.0]
                else:
                    g, c, t, iso = plan_angle(gantry), plan_angle(coll), first["t"], first["iso"]
                banks = (rec["ea"], rec["eb"]) if from_expected else (rec["aa"], rec["ab"])
                out.append("field %d %r %r %r %r %r %r %d %r %r %r %r %r %r" % (
                    s, first["bdose"], rw[s] * mu / total, rec["x1"], rec["x2"], rec["y1"], rec["y2"], first["code"],
                    g, c, t, iso[0], iso[1], iso[2]))
                out.append("a " + " ".join(repr(v) for v in banks[0]))
                out.append("b " + " ".join(repr(v) for v in banks[1]))
        save_lines(os.path.join(d, "fields_%s.txt" % tag), out)


def dynalog_fixtures():
    settings = [(1, 0, 0.1, 1), (3, 0, 0.1, 1), (1, 0, 0.1, 0), (1, 1, 0.1, 0), (1, 1, 0.3, 0), (1, 1, 0.15, 0)]
    uid = "1.2.826.0.1.3680043.9.7777.1.2"
    # Three beams delivered in the order 3, 1, 2, with beam-hold and beam-off records and a leaf-error spike.
    dynalog_set("order312", [
        (3, 13, "20240101100000", {"holds": (3, 7), "offs": ()}),
        (1, 11, "20240101100500", {"holds": (), "offs": (0, 1), "spike": (5, 1, 2)}),
        (2, 12, "20240101101000", {"holds": (4, 5, 11), "offs": (6,)}),
    ], NLEAF, uid, settings)
    # One beam delivered in two pairs.
    dynalog_set("split", [
        (1, 9, "20240102090000", {}),
        (2, 6, "20240102090500", {}),
        (2, 7, "20240102091000", {"holds": (0,)}),
    ], NLEAF, uid, settings)
    # A field that does not convert in beam 1's B file, record 4.
    dynalog_set("bad", [(1, 8, "20240103080000", {})], NLEAF, uid, [(1, 0, 0.1, 1)], bad=(0, 4))


if __name__ == "__main__":
    trajectory_fixtures()
    dynalog_fixtures()
    fluence_fixtures()
    if os.path.exists(os.path.join(OUT, "project", "LOGS.vpj")):
        project_fixtures()
