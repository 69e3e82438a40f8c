#!/usr/bin/python3
"""Independent reference of the phase-space analysis for the tests.

Usage: analysis_oracle.py <stem> <output> key=value ...
       analysis_oracle.py selfcheck

Decodes <stem>.IAEAheader/.IAEAphsp with numpy and analyses it with the
window's layout: per ring (R2 / RBin rings of width RBin) statistics, an energy
spectrum and a polar angle distribution (per steradian); a radial distribution
of the energy fluence up to 7 cm; particle and energy fluence maps. Every bin
is grouped by (history, bin): S = sum over histories of the history's sum,
Q = sum of their squares, value f*S and uncertainty 2f*sqrt(|Q - S^2/N|).
Writes "name value" lines (floats as repr) and the energy spectrum tables of
ring 1 as "%8.4f       %12.4e       %12.4e" lines under "table_<type>".
Set-up keys: x1 y1 x2 y2 Bin EBin ABin E1 E2 Theta1 Theta2 Phi1 Phi2 R2 RBin
FiltAngle MatCode.

"selfcheck" confirms the normalisations on analytic inputs: a uniform fluence
of F particles per cm2 and history gives F in every radial bin, an isotropic
source with one particle per history 1/(4 pi) per steradian.
"""
import math
import sys

import numpy as np

DEG = 57.29577951308232


def header_values(lines, key):
    for i, l in enumerate(lines):
        if l.strip().upper() == key:
            return lines[i + 1:]
    raise KeyError(key)


def first_number(line):
    return float(line.split('/')[0].split()[0])


def decode(stem):
    """Valid particles in file order: dict of float64 arrays and history numbers."""
    with open(stem + '.IAEAheader', 'rb') as f:
        lines = f.read().decode('latin-1').replace('\r\n', '\n').replace('\r', '\n').split('\n')
    cont = [int(first_number(l)) for l in header_values(lines, '$RECORD_CONTENTS:')[:9]]
    nf, nl = cont[7], cont[8]
    types = [int(first_number(l)) for l in header_values(lines, '$RECORD_CONTENTS:')[9:9 + nf + nl]]
    ltypes = types[nf:]
    const_lines = header_values(lines, '$RECORD_CONSTANT:')
    names = ['X', 'Y', 'Z', 'U', 'V', 'W', 'Wt']
    const = {}
    k = 0
    for i, n in enumerate(names):
        if cont[i] == 0:
            const[n] = float(const_lines[k].split()[0])
            k += 1
    fields = [('t', 'i1'), ('E', '<f4')]
    for i, n in enumerate(names):
        if n != 'W' and cont[i] == 1:
            fields.append((n, '<f4'))
    fields += [('ef%d' % i, '<f4') for i in range(nf)]
    fields += [('el%d' % i, '<i4') for i in range(nl)]
    dt = np.dtype(fields)
    raw = np.fromfile(stem + '.IAEAphsp', dtype=np.uint8)
    n = raw.size // dt.itemsize
    rec = raw[:n * dt.itemsize].view(dt)

    def col(name):
        if name in dt.names:
            return rec[name]
        return np.full(n, const.get(name, 0.0), dtype=np.float32)

    t = rec['t'].astype(np.int32)
    at = np.abs(t)
    valid = (at >= 1) & (at <= 3)
    e = rec['E']
    U, V = col('U').copy(), col('V').copy()
    d = (U * U + V * V).astype(np.float32)
    graze = d >= np.float32(1)
    W = np.sqrt(np.maximum(np.float32(1) - d, np.float32(0))).astype(np.float32)
    s = np.sqrt(d[graze]).astype(np.float32)
    U[graze] = U[graze] / s
    V[graze] = V[graze] / s
    W[graze] = 0
    W = np.where(t < 0, -W, W).astype(np.float32)
    if 1 not in ltypes:
        raise SystemExit('the oracle needs stored history numbers')
    inc = rec['el%d' % ltypes.index(1)].astype(np.int64)
    hist = np.cumsum(inc)  # a skipped record's increment goes to the next particle
    if nl >= 6:
        org = rec['el5'].astype(np.int64)
    elif nl >= 2:
        org = rec['el1'].astype(np.int64)
    else:
        org = np.zeros(n, dtype=np.int64)
    v = valid
    kpar = np.where(at == 1, 1, np.where(at == 2, 0, 2))[v]
    out = {
        'kpar': kpar,
        'E': np.abs(e[v]).astype(np.float64),
        'X': col('X')[v].astype(np.float64),
        'Y': col('Y')[v].astype(np.float64),
        'Z': col('Z')[v].astype(np.float64),
        'U': U[v].astype(np.float64),
        'V': V[v].astype(np.float64),
        'W': W[v].astype(np.float64),
        'Wt': col('Wt')[v].astype(np.float64),
        'hist': hist[v],
        'org': np.mod(org[v], 2**32) % 32,
        'skipped': int(np.count_nonzero(~valid)),
    }
    vh = hist[v]
    out['N'] = float(vh[-1]) if vh.size else 0.0
    return out


def seqsum(a):
    """Sum in order (as a running sum), not pairwise."""
    return float(np.cumsum(a)[-1]) if len(a) else 0.0


def tally(nbins, idx, hist, val):
    """S and Q per bin from values grouped by (history, bin), histories in order."""
    S = np.zeros(nbins)
    Q = np.zeros(nbins)
    if idx.size == 0:
        return S, Q
    H = int(hist.max()) + 1
    key = idx.astype(np.int64) * H + hist
    u, inv = np.unique(key, return_inverse=True)
    g = np.bincount(inv.ravel(), weights=val)
    gbin = u // H
    S = np.bincount(gbin, weights=g, minlength=nbins)
    Q = np.bincount(gbin, weights=g * g, minlength=nbins)
    return S, Q


def count_of(span, width):
    return int((abs(span) + width / 2) / width)


class Setup(dict):
    def __getattr__(self, k):
        return self[k]


def geometry(p):
    r2 = p['X'] * p['X'] + p['Y'] * p['Y']
    theta = np.arccos(np.clip(p['W'], -1.0, 1.0)) * DEG
    phi = np.arctan2(p['U'], p['V'])
    phi = np.where(phi < 0, phi + 2 * math.pi, phi) * DEG
    return r2, theta, phi


def passes(s, p, region, r2, theta, phi):
    if region == 'rect':
        ok = (s.x1 <= p['X']) & (p['X'] <= s.x2) & (s.y1 <= p['Y']) & (p['Y'] <= s.y2)
    elif region == 'radial':
        ok = r2 < s.R2r * s.R2r
    else:
        ok = (s.R1r * s.R1r <= r2) & (r2 < s.R2r * s.R2r)
    ok &= ((s.MatCode >> p['org']) & 1) == 1
    ok &= (s.E1 <= p['E']) & (p['E'] <= s.E2 + s.EBin)
    if s.FiltAngle:
        ok &= (s.Phi1 <= phi) & (phi <= s.Phi2) & (s.Theta1 <= theta) & (theta <= s.Theta2)
    return ok


def fmt_e(v):
    m, e = ('%.3e' % v).split('e')
    return ('%sE%s%03d' % (m, '-' if int(e) < 0 else '+', abs(int(e)))).rjust(12)


def analyse(p, s):
    N = p['N']
    a = 1.0 / N if N > 0 else 1.0
    r2, theta, phi = geometry(p)
    res = [('N', N), ('skipped', p['skipped'])]
    rings = int(s.R2 / s.RBin)
    nE = count_of(s.E2 - s.E1, s.EBin)
    nA = count_of(s.Theta2 - s.Theta1, s.ABin)
    nR = count_of(s.x2 - s.x1, s.Bin)
    tables = {}
    for r in range(rings):
        rs = Setup(s, R1r=r * s.RBin, R2r=r * s.RBin + s.RBin)
        ok = passes(rs, p, 'ring', r2, theta, phi)
        # Statistics of the ring.
        for k in range(4):
            sel = ok if k == 3 else ok & (p['kpar'] == k)
            h = p['hist'][sel]
            w = p['Wt'][sel]
            e = p['E'][sel]
            if k < 3:
                cnt = int(np.count_nonzero(sel))
                res.append(('stat%d_Particles_%d' % (r, k), cnt))
                res.append(('stat%d_tWeight_%d' % (r, k), seqsum(w)))
                res.append(('stat%d_MinEnergy_%d' % (r, k), float(e.min()) if cnt else 0.0))
                res.append(('stat%d_MaxEnergy_%d' % (r, k), float(e.max()) if cnt else 0.0))
                res.append(('stat%d_MinWt_%d' % (r, k), float(w.min()) if cnt else 1e30))
                res.append(('stat%d_MaxWt_%d' % (r, k), float(w.max()) if cnt else 1e-30))
                res.append(('stat%d_MinZ_%d' % (r, k), float(p['Z'][sel].min()) if cnt else 1e10))
                res.append(('stat%d_MaxZ_%d' % (r, k), float(p['Z'][sel].max()) if cnt else -1e10))
                res.append(('stat%d_MeanWt_%d' % (r, k), seqsum(w) / cnt if cnt else 0.0))
            mean = sig = 0.0
            if h.size:
                uh, inv = np.unique(h, return_inverse=True)
                sh = np.bincount(inv.ravel(), weights=w * e)
                th = np.bincount(inv.ravel(), weights=w)
                S, T = seqsum(sh), seqsum(th)
                S2, T2, ST = seqsum(sh * sh), seqsum(th * th), seqsum(sh * th)
                if T > 0:
                    mean = S / T
                    if N > 1:
                        ss = abs(S2 - 2 * mean * ST + mean * mean * T2)
                        sig = 2 * math.sqrt(N / (T * T) * ss / (N - 1))
            res.append(('stat%d_MeanEnergy_%d' % (r, k), mean))
            res.append(('stat%d_SigMeanE_%d' % (r, k), sig))
        # Energy spectrum: per MeV and per cm2 of the ring.
        area = math.pi * (rs.R2r * rs.R2r - rs.R1r * rs.R1r)
        x = (p['E'] - s.E1) * (1.0 / s.EBin)
        inb = ok & (x > -1.0) & (x < nE)
        for t in range(3):
            sel = inb & (p['kpar'] == t)
            S, Q = tally(nE, np.trunc(x[sel]).astype(np.int64), p['hist'][sel], p['Wt'][sel])
            f = a * (1.0 / area) * (1.0 / s.EBin) * 1.0
            val = f * S
            stu = 2 * f * np.sqrt(np.abs(Q - a * S * S))
            e = 2 * r
            for i in range(nE):
                res.append(('d1_%d_%d_%d' % (e, t, i), float(val[i])))
                res.append(('u1_%d_%d_%d' % (e, t, i), float(stu[i])))
            if r == 0:
                tables[t] = ['%8.4f       %s       %s' % (s.E1 + i * s.EBin, fmt_e(val[i]), fmt_e(stu[i]))
                             for i in range(nE)]
        # Polar angle: per steradian of each band.
        angok = ok & (s.Phi1 <= phi) & (phi <= s.Phi2)
        x = (theta - s.Theta1) * (1.0 / s.ABin)
        inb = angok & (x > -1.0) & (x < nA)
        for t in range(3):
            sel = inb & (p['kpar'] == t)
            S, Q = tally(nA, np.trunc(x[sel]).astype(np.int64), p['hist'][sel], p['Wt'][sel])
            e = 2 * r + 1
            for i in range(nA):
                t0 = (s.Theta1 + i * s.ABin) / DEG
                t1 = (s.Theta1 + (i + 1) * s.ABin) / DEG
                band = 2 * math.pi * (math.cos(t0) - math.cos(t1))
                f = a * 1.0 * 1.0 * (1.0 / band if band != 0 else 0.0)
                res.append(('d1_%d_%d_%d' % (e, t, i), f * S[i]))
                res.append(('u1_%d_%d_%d' % (e, t, i), 2 * f * math.sqrt(abs(Q[i] - a * S[i] * S[i]))))
    # Radial energy fluence: per annulus area only.
    rs = Setup(s, R1r=0.0, R2r=7.0)
    ok = passes(rs, p, 'radial', r2, theta, phi)
    x = np.abs(np.sqrt(r2) - 0.0) * (1.0 / s.Bin)
    inb = ok & (x < nR)
    for t in range(3):
        sel = inb & (p['kpar'] == t)
        S, Q = tally(nR, np.trunc(x[sel]).astype(np.int64), p['hist'][sel], p['Wt'][sel] * p['E'][sel])
        for i in range(nR):
            rr = i * s.Bin
            f = a * 1.0 * 1.0 * (1.0 / (math.pi * ((rr + s.Bin) * (rr + s.Bin) - rr * rr)))
            res.append(('d1_%d_%d_%d' % (2 * rings, t, i), f * S[i]))
            res.append(('u1_%d_%d_%d' % (2 * rings, t, i), 2 * f * math.sqrt(abs(Q[i] - a * S[i] * S[i]))))
    # Maps of the particle and the energy fluence.
    ok = passes(s, p, 'rect', r2, theta, phi)
    mx, my = count_of(s.x2 - s.x1, s.Bin), count_of(s.y2 - s.y1, s.Bin)
    ib = 1.0 / s.Bin
    fx = np.abs(s.x1 - p['X']) * ib
    fy = np.abs(s.y1 - p['Y']) * ib
    inb = ok & (fx >= 0) & (fx < mx) & (fy >= 0) & (fy < my)
    b = 1.0 / (s.Bin * s.Bin)
    for m in range(2):
        for t in range(3):
            sel = inb & (p['kpar'] == t)
            c = np.trunc(fx[sel]).astype(np.int64) + np.trunc(fy[sel]).astype(np.int64) * mx
            w = p['Wt'][sel] if m == 0 else p['Wt'][sel] * p['E'][sel]
            S, Q = tally(mx * my, c, p['hist'][sel], w)
            val = S * a * b
            stu = 2 * a * b * np.sqrt(np.abs(Q - a * S * S))
            for i in range(mx * my):
                res.append(('d2_%d_%d_%d' % (m, t, i), float(val[i])))
                res.append(('u2_%d_%d_%d' % (m, t, i), float(stu[i])))
    return res, tables


def selfcheck():
    # Uniform fluence: F particles per cm2 and history on a fine grid, 1 MeV each.
    F, N, step = 4.0, 3, 0.05
    g = np.arange(-10.0 + step / 2, 10.0, step)
    X, Y = np.meshgrid(g, g)
    X, Y = X.ravel(), Y.ravel()
    per = F * step * step  # weight per grid point and history
    Bin = 0.5
    r = np.sqrt(X * X + Y * Y)
    idx = np.trunc(r / Bin).astype(np.int64)
    keep = r < 7.0
    hist = np.repeat(np.arange(1, N + 1), keep.sum())
    S, Q = tally(20, np.tile(idx[keep], N), hist, np.full(hist.size, per))
    for i in range(13):  # bins fully inside 7 cm
        rr = i * Bin
        val = S[i] / N / (math.pi * ((rr + Bin) ** 2 - rr * rr))
        if abs(val / F - 1) > 0.02:
            raise SystemExit('radial bin %d gives %r, not %r' % (i, val, F))
    # Isotropic source: one particle per history, cos(theta) uniform in [-1, 1].
    M, ABin = 400000, 10.0
    rng = np.random.default_rng(5)
    theta = np.arccos(rng.uniform(-1.0, 1.0, M)) * DEG
    S, Q = tally(18, np.trunc(theta / ABin).astype(np.int64), np.arange(1, M + 1), np.ones(M))
    for i in range(18):
        band = 2 * math.pi * (math.cos(i * ABin / DEG) - math.cos((i + 1) * ABin / DEG))
        val = S[i] / M / band
        stu = 2 / M / band * math.sqrt(abs(Q[i] - S[i] * S[i] / M))
        if abs(val - 1 / (4 * math.pi)) > 2.5 * stu:
            raise SystemExit('angle bin %d gives %r, not 1/(4 pi)' % (i, val))
    print('selfcheck ok')


def main():
    if len(sys.argv) == 2 and sys.argv[1] == 'selfcheck':
        selfcheck()
        return
    stem, out = sys.argv[1], sys.argv[2]
    s = Setup(x1=-10.1, y1=-10.1, x2=10.1, y2=10.1, Bin=0.2, EBin=0.05, ABin=1.0, E1=0.0, E2=30.0,
              Theta1=0.0, Theta2=180.0, Phi1=0.0, Phi2=360.0, R2=5.0, RBin=5.0, FiltAngle=0,
              MatCode=0xFFFFFFFF)
    for kv in sys.argv[3:]:
        k, v = kv.split('=', 1)
        s[k] = int(v) if k in ('FiltAngle', 'MatCode') else float(v)
    res, tables = analyse(decode(stem), s)
    with open(out, 'w') as f:
        for k, v in res:
            f.write('%s %r\n' % (k, v))
    for t, lines in tables.items():
        with open('%s.table%d' % (out, t), 'w') as f:
            f.write('\n'.join(lines) + '\n')


if __name__ == '__main__':
    main()
