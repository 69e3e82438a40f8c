#!/usr/bin/env python3
"""Reference values of the dose curve comparison, computed apart from the C++ code.

Writes into tests/fixtures/curvecomp/:
  - measured curves (x y z dose per line) of analytic depth doses and profiles;
  - reference.txt: metric rows of the comparison and the gamma index, dose
    difference and distance per measured point from a brute-force search over
    the same lattice with trilinear sampling between voxel centres.
The dose volumes are analytic (voxel value = the function at the voxel
centre); tests/evaluation/curve_comparison_test.cpp builds the same volumes.
Run: /usr/bin/python3 tools/curve_compare_reference.py
"""
import math
import os

import numpy as np

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "fixtures", "curvecomp")


# ---- analytic doses (the C++ test uses the same formulas)
def photon_depth(z):
    return 100.0 * (1.0 - math.exp(-z / 0.8)) * math.exp(-0.045 * z) + 2.0


def electron_depth(z):
    return (1.0 - 0.6 * math.exp(-z / 0.7)) * 0.5 * math.erfc((z - 6.0) / 1.0) + 0.02


def field_profile(x):
    return 0.97 * 0.5 * (math.erf((5.0 - x) / 0.4) + math.erf((5.0 + x) / 0.4)) + 0.03


def smooth_blob(x, y, z):
    return 50.0 + 30.0 * math.exp(-((x - 0.3) ** 2 + (y + 0.2) ** 2) / 2.0) * math.exp(-0.1 * z) + 5.0 * math.sin(z)


# ---- volumes: (xmin, ymin, zmin, res, nx, ny, nz, f)
VOLUMES = {
    "photon": (-3.0, -3.0, 0.0, (1.0, 1.0, 0.5), (6, 6, 64),
               lambda x, y, z: photon_depth(z) * (1.0 - 0.01 * x * x - 0.01 * y * y)),
    "electron": (-3.0, -3.0, 0.0, (1.0, 1.0, 0.25), (6, 6, 52),
                 lambda x, y, z: electron_depth(z) * (1.0 - 0.01 * x * x)),
    "profile": (-12.0, -2.0, 0.0, (0.5, 1.0, 1.0), (48, 4, 20),
                lambda x, y, z: field_profile(x) * photon_depth(z)),
    "fine": (-2.0, -2.0, 0.0, (0.2, 0.2, 0.2), (20, 20, 30), smooth_blob),
    "phantom": (-12.0, -6.0, 0.0, (1.0, 1.0, 1.0), (24, 12, 32),
                lambda x, y, z: field_profile(x) * photon_depth(z) * (1.0 - 0.002 * y * y)),
    "coarse": (-10.0, -2.0, 0.0, (0.5, 0.5, 0.5), (40, 8, 20),
               lambda x, y, z: field_profile(x) * (1.0 + 0.02 * y) * photon_depth(z)),
}


def make_volume(name):
    x0, y0, z0, (rx, ry, rz), (nx, ny, nz), f = VOLUMES[name]
    V = np.zeros((nz, ny, nx))
    for k in range(nz):
        for j in range(ny):
            for i in range(nx):
                V[k, j, i] = f(x0 + (i + 0.5) * rx, y0 + (j + 0.5) * ry, z0 + (k + 0.5) * rz)
    return dict(V=V, x0=x0, y0=y0, z0=z0, r=(rx, ry, rz), n=(nx, ny, nz))


def axis_sample(u, n):
    """Index, neighbour and weight along one axis (arrays)."""
    uu = np.clip(u, 0.5, n - 0.5)
    i = np.minimum(uu.astype(np.int64), n - 1)
    d = uu - i - 0.5
    nb = np.where(d < 0, i - 1, i + 1)
    w = np.abs(d)
    bad = (nb < 0) | (nb >= n)
    nb = np.where(bad, i, nb)
    w = np.where(bad, 0.0, w)
    return i, nb, w


def sample(vol, x, y, z):
    """Trilinear samples between voxel centres; (values, outside)."""
    x, y, z = np.broadcast_arrays(np.asarray(x, float), np.asarray(y, float), np.asarray(z, float))
    nx, ny, nz = vol["n"]
    rx, ry, rz = vol["r"]
    u = (x - vol["x0"]) / rx
    v = (y - vol["y0"]) / ry
    w = (z - vol["z0"]) / rz
    out = ~((u >= 0) & (u < nx) & (v >= 0) & (v < ny) & (w >= 0) & (w < nz))
    ai, an, aw = axis_sample(u, nx)
    bi, bn, bw = axis_sample(v, ny)
    ci, cn, cw = axis_sample(w, nz)
    V = vol["V"]
    c00 = V[ci, bi, ai] + aw * (V[ci, bi, an] - V[ci, bi, ai])
    c10 = V[ci, bn, ai] + aw * (V[ci, bn, an] - V[ci, bn, ai])
    c01 = V[cn, bi, ai] + aw * (V[cn, bi, an] - V[cn, bi, ai])
    c11 = V[cn, bn, ai] + aw * (V[cn, bn, an] - V[cn, bn, ai])
    c0 = c00 + bw * (c10 - c00)
    c1 = c01 + bw * (c11 - c01)
    val = c0 + cw * (c1 - c0)
    return np.where(out, 0.0, val), out


# ---- a curve: positions and values
class Curve:
    def __init__(self, start, step, values):
        self.start, self.step = start, step
        self.v = np.array(values, float)

    def pos(self, i):
        return self.start + i * self.step

    @property
    def n(self):
        return len(self.v)

    @property
    def last(self):
        return self.pos(self.n - 1)

    def vmax(self):
        return self.v.max()

    def imax(self):  # the last index holding the maximum
        return int(np.flatnonzero(self.v == self.v.max())[-1])

    def at(self, p):
        q = (p - self.start) / self.step
        i = int(math.trunc(q)) if q > -1 else -1
        if i < 0 or i >= self.n:
            return None
        if i == self.n - 1:
            return self.v[i]
        x0, x1 = self.pos(i), self.pos(i + 1)
        return self.v[i] + (p - x0) * (self.v[i + 1] - self.v[i]) / (x1 - x0)

    def cross(self, val, forward):
        v = self.v
        def cr(a, b):
            if v[b] == v[a]:
                return self.pos(b)
            return self.pos(a) + (val - v[a]) * (self.pos(b) - self.pos(a)) / (v[b] - v[a])
        if forward:
            for i in range(0, self.n - 1):
                if v[i] >= val:
                    return None if i == 0 else cr(i - 1, i)
            return None
        for i in range(self.n - 1, 0, -1):
            if v[i] >= val:
                return None if i == self.n - 1 else cr(i + 1, i)
        return None

    def max_pos(self):
        p = self.cross(self.vmax(), False)
        return p if p is not None else self.pos(self.imax())

    def practical_range(self):
        if self.start < 0 or self.v[self.n - 2] > 0.2 * self.vmax():
            return None
        slopes = np.diff(self.v) / np.array([self.pos(i + 1) - self.pos(i) for i in range(self.n - 1)])
        b = int(np.argmin(slopes[: self.n - 1]))
        if b - 2 < 0 or b + 4 > self.n:
            return None
        xs = np.array([self.pos(i) for i in range(b - 2, b + 4)])
        ys = self.v[b - 2: b + 4]
        beta, alfa = np.polyfit(xs, ys, 1)
        if not beta < 0:
            return None
        R = -alfa / beta
        return R if 0 < R <= self.last else None


def load_dat(path):
    rows = [list(map(float, l.split())) for l in open(path) if l.strip() and "#" not in l]
    return np.array(rows)


def write_dat(name, pts):
    with open(os.path.join(OUT, name), "w") as f:
        f.write("# x(cm) y(cm) z(cm) dose\n")
        for p in pts:
            f.write(" ".join(repr(float(c)) for c in p) + "\n")
    return load_dat(os.path.join(OUT, name))


def fmt(v):
    return "nan" if v is None else repr(float(v))


def metrics(lines, key, e, c, perc):
    """The metric rows for measured e and calculated c (both normalised)."""
    d = Curve(e.start, e.step, [0.0] * e.n)
    em = e.vmax()
    for i in range(e.n):
        p = e.pos(i)
        a, b = e.at(p), c.at(p)
        val = (a - b) * 100 / em if a is not None and b is not None and em != 0 else 0.0
        d.v[i] = 0.0 if abs(val) < 1e-5 else val
    depth = e.start >= 0
    for col, cur in (("m", e), ("c", c)):
        cdepth = cur.start >= 0
        row = [cur.max_pos()]
        for at in (10.0, 20.0):
            v = cur.at(at)
            row.append(v if cdepth and cur.last >= at and v is not None else None)
        row.append(cur.practical_range())
        b50, f50 = cur.cross(0.5 * cur.vmax(), False), cur.cross(0.5 * cur.vmax(), True)
        row.append(b50 if cdepth else None)
        row.append(f50 if not cdepth else None)
        row.append(b50 if not cdepth else None)
        lines.append(f"{key}.data.{col} " + " ".join(fmt(v) for v in row))

    def pair(frac, forward, use_own_max=True):
        pe = e.cross(frac * e.vmax(), forward)
        pc = c.cross(frac * c.vmax(), forward)
        if pe is None or pc is None or em == 0:
            return [None, None]
        dv = d.at(pe)
        return [None, None] if dv is None else [dv, (pe - pc) * 10]

    comp = []
    pe, pc = e.max_pos(), c.max_pos()
    cv = c.at(pe)
    comp.append([(em - cv) * 100 / em, (pe - pc) * 10] if cv is not None and c.vmax() != 0 else [None, None])
    comp.append(pair(0.5, False) if depth else [None, None])
    for frac, fw in ((0.8, True), (0.8, False), (0.5, True), (0.5, False)):
        comp.append(pair(frac, fw) if not depth else [None, None])
    lines.append(f"{key}.comp " + " ".join(fmt(v) for r in comp for v in r))
    for pct in perc:
        rows = [[None, None]] * 3
        if depth:
            rows = [pair(pct / 100, False), [None, None], [None, None]]
        else:
            rows = [[None, None], pair(pct / 100, True), pair(pct / 100, False)]
        lines.append(f"{key}.perc{pct:g} " + " ".join(fmt(v) for r in rows for v in r))


def comparison_case(lines, key, volname, name, pts, axis, mode, centre=False, perc=(100.0,)):
    vol = make_volume(volname)
    pts = write_dat(name, pts)
    ax = {"x": 0, "y": 1, "z": 2}[axis]
    start, step = pts[0][ax], pts[1][ax] - pts[0][ax]
    n = len(pts)
    raw_e = Curve(start, step, pts[:, 3])
    cs, _ = sample(vol, pts[0][0] + np.arange(n) * (pts[1][0] - pts[0][0]),
                   pts[0][1] + np.arange(n) * (pts[1][1] - pts[0][1]),
                   pts[0][2] + np.arange(n) * (pts[1][2] - pts[0][2]))
    raw_c = Curve(start, step, cs)
    if mode == 2:
        e = Curve(start, step, raw_e.v * (1 / (raw_e.vmax() / 100)))
        c = Curve(start, step, raw_c.v * (1 / (raw_c.vmax() / 100)))
    else:  # 4: 100 % at the central axis
        e = Curve(start, step, raw_e.v * (1 / (raw_e.at(0.0) / 100)))
        c = Curve(start, step, raw_c.v * (1 / (raw_c.at(0.0) / 100)))
    if centre:
        for cur in (e, c):
            L, R = cur.cross(0.5 * cur.vmax(), True), cur.cross(0.5 * cur.vmax(), False)
            cur.start += -(L + R) / 2
    metrics(lines, key, e, c, perc)


def gamma_case(lines, key, volname, name, pts, dd, dist, nval):
    vol = make_volume(volname)
    pts = write_dat(name, pts)
    rx, ry, rz = vol["r"]
    half = min(5 * dist, 1.5)
    steps = [rx / 5, ry / 5, rz / 5]
    ns = []
    for s in steps:
        k = int(math.trunc(half / s))
        ns.append(5 if k < 1 else k)
    sx, sy, sz = steps
    nx, ny, nz = ns
    kz, ky, kx = np.meshgrid(np.arange(-nz, nz + 1), np.arange(-ny, ny + 1), np.arange(-nx, nx + 1), indexing="ij")
    dx, dy, dz = (kx * sx).ravel(), (ky * sy).ravel(), (kz * sz).ravel()
    r2 = dx * dx + (dy * dy + dz * dz)
    mmax = pts[:, 3].max()
    D = dd * mmax
    lines.append(f"{key}.lattice {nx} {ny} {nz}")
    g, ddiff, dista = [], [], []
    n = len(pts)
    step = pts[1, :3] - pts[0, :3]
    for i in range(n):
        x, y, z = pts[0, :3] + i * step
        m = pts[i, 3]
        s, out = sample(vol, x + dx, y + dy, z + dz)
        v = s / nval
        t = (m - v) * (1 / D)
        g2 = t * t + r2 * (1 / (dist * dist))
        g2 = np.where(out | (s < 0), np.inf, g2)
        j = int(np.argmin(g2))
        if not np.isfinite(g2[j]):
            g.append(1e15); ddiff.append(0.0); dista.append(0.0)
            continue
        g.append(math.sqrt(g2[j]))
        ddiff.append((m - v[j]) * 100 / mmax)
        dista.append(math.sqrt(r2[j]) * 10)
        lines.append(f"{key}.point {i} {fmt(g[-1])} {fmt(ddiff[-1])} {fmt(dista[-1])} {fmt(v[j])}")
    passed = sum(1 for v in g if v <= 1)
    lines.append(f"{key}.pass {fmt(100.0 * passed / n)}")


def main():
    os.makedirs(OUT, exist_ok=True)
    lines = ["# Reference values of the dose curve comparison (tools/curve_compare_reference.py)"]
    # Depth curves: measured doses a little off the volume's.
    zs = np.arange(0, 61) * 0.5
    comparison_case(lines, "photon", "photon", "photon_depth.dat",
                    [(0.0, 0.0, z, 1.03 * photon_depth(z + 0.1)) for z in zs], "z", 2, perc=(100.0, 80.0))
    ze = np.arange(0, 49) * 0.25
    comparison_case(lines, "electron", "electron", "electron_depth.dat",
                    [(0.0, 0.0, z, 0.5 * electron_depth(z - 0.15)) for z in ze], "z", 2, perc=(100.0, 80.0))
    xs = np.arange(0, 81) * 0.25 - 10
    prof = [(x, 0.0, 10.0, 2.0 * field_profile(x - 0.1) * photon_depth(10.0)) for x in xs]
    comparison_case(lines, "profile", "profile", "profile.dat", prof, "x", 4, perc=(100.0, 80.0))
    comparison_case(lines, "centred", "profile", "profile.dat", prof, "x", 4, centre=True)
    # Gamma: 2 % / 2 mm on a 2 mm grid along z (edges included), 1 % / 1 mm on
    # a 5 mm grid across a profile, and an x-y diagonal.
    gz = np.arange(0, 30) * 0.2 + 0.1
    gamma_case(lines, "g_fine", "fine", "gamma_depth.dat",
               [(0.1, -0.1, z, 1.01 * smooth_blob(0.1, -0.1, z + 0.03)) for z in gz], 0.02, 0.2, 1.0)
    gx = np.arange(0, 33) * 0.5 - 8
    gamma_case(lines, "g_coarse", "coarse", "gamma_profile.dat",
               [(x, 0.0, 5.0, 0.5 * field_profile(x + 0.07) * photon_depth(5.0)) for x in gx], 0.01, 0.1, 2.0)
    gd = np.arange(0, 13) * 0.25 - 1.5
    gamma_case(lines, "g_diag", "coarse", "gamma_diag.dat",
               [(t, t, 5.0, field_profile(t * 1.4) * photon_depth(5.0) * 0.98) for t in gd], 0.02, 0.2, 1.0)
    # A water-phantom project "WPH" for the dialog: the grid header and the
    # two-column dose report (dose, uncertainty) of the "phantom" volume, a
    # depth curve from 0 to 30 cm and a profile from -10 to 10 cm at 10 cm depth.
    vol = make_volume("phantom")
    nx, ny, nz = vol["n"]
    with open(os.path.join(OUT, "WPH.ctvh"), "w", newline="\r\n") as f:
        head = ["Path=", "Filename=WPH", f"SIZEX={nx}", f"SIZEY={ny}", f"SIZEZ={nz}", "Bytes-Per-Voxel=2",
                "xMin=-12.000", "xMax=12.000", "yMin=-6.000", "yMax=6.000", "zMin=0.000", "zMax=32.000",
                "Pixel-Size-X=1.00000", "Pixel-Size-Y=1.00000", "Pixel-Size-Z=1.00000",
                f"Size-in-Bytes={nx * ny * nz * 2}"]
        head += [f"Transform-{k}={v:.5f}" for k, v in
                 (("dx", 0), ("dy", 0), ("dz", 0), ("ax", 0), ("ay", 0), ("az", 0), ("zx", 1), ("zy", 1),
                  ("zz", 1), ("omega", 0), ("theta", 0), ("phi", 0))]
        head += [f"Transform-or-({n})= {v:.5f}" for n, v in enumerate((1, 0, 1, 0, 1, 1))]
        head += ["UIDCOUNT=0", "UIDs="]
        f.write("\n".join(head) + "\n")
    with open(os.path.join(OUT, "WPH-dose.f0"), "w") as f:
        f.write("# dose  2 sigma\n")
        for d in vol["V"].ravel():
            f.write(f"{d * 1e-3:.6e} {d * 2e-5:.6e}\n")
        f.write("# end of the voxel report\n")  # the engine's report goes on after the voxels
    write_dat("phantom_depth.dat", [(0.0, 0.0, z, 1.02 * photon_depth(z + 0.2)) for z in np.arange(0, 61) * 0.5])
    write_dat("phantom_profile.dat",
              [(x, 0.0, 10.0, 3.0 * field_profile(x - 0.15) + 0.01 * math.sin(3 * x)) for x in np.arange(0, 81) * 0.25 - 10])
    with open(os.path.join(OUT, "reference.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
