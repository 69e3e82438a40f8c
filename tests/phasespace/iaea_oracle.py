#!/usr/bin/python3
"""Independent decoder of an IAEA phase-space pair for the tests.

Usage: iaea_oracle.py <stem> <output>
Reads <stem>.IAEAheader and <stem>.IAEAphsp with a numpy structured dtype built
from the header and writes "name value" lines: counts, sums and the decoded
fields of a few records, with floats written as repr of Python floats.
"""
import sys

import numpy as np


def header_values(lines, key):
    for i, l in enumerate(lines):
        if l.strip().upper() == key:
            return lines[i + 1:]
    raise KeyError(key)


def first_number(line):
    return float(line.split('/')[0].split()[0])


def main():
    stem, out = sys.argv[1], sys.argv[2]
    with open(stem + '.IAEAheader', 'rb') as f:
        lines = f.read().decode('latin-1').replace('\r\n', '\n').replace('\r', '\n').split('\n')
    cont = [int(first_number(l)) for l in header_values(lines, '$RECORD_CONTENTS:')[:9]]
    nf, nl = cont[7], cont[8]
    types = [int(first_number(l)) for l in header_values(lines, '$RECORD_CONTENTS:')[9:9 + nf + nl]]
    ftypes, ltypes = types[:nf], types[nf:]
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
    newh = np.signbit(e)
    E = np.abs(e)
    U, V = col('U').copy(), col('V').copy()
    d = (U * U + V * V).astype(np.float32)
    graze = d >= np.float32(1)
    W = np.sqrt(np.maximum(np.float32(1) - d, np.float32(0))).astype(np.float32)
    s = np.sqrt(d[graze]).astype(np.float32)
    U[graze] = U[graze] / s
    V[graze] = V[graze] / s
    W[graze] = 0
    W = np.where(t < 0, -W, W).astype(np.float32)
    hist_index = ltypes.index(1) if 1 in ltypes else -1
    if hist_index >= 0:
        histories = int(rec['el%d' % hist_index].astype(np.int64).sum())
    else:
        histories = int(np.count_nonzero(newh))

    res = []
    res.append(('records', n))
    res.append(('partial_bytes', raw.size - n * dt.itemsize))
    res.append(('valid', int(np.count_nonzero(valid))))
    for code, name in ((1, 'photons'), (2, 'electrons'), (3, 'positrons')):
        sel = at == code
        res.append((name, int(np.count_nonzero(sel))))
        res.append(('maxE_' + name, float(E[sel].max()) if np.any(sel) else 0.0))
    res.append(('histories', histories))
    res.append(('new_marks', int(np.count_nonzero(newh & valid))))
    v = valid
    for name, arr in (('E', E), ('X', col('X')), ('Y', col('Y')), ('Z', col('Z')), ('U', U), ('V', V),
                      ('W', W), ('Wt', col('Wt'))):
        res.append(('sum_' + name, float(np.sum(arr[v].astype(np.float64)))))
    for i in range(nf):
        res.append(('sum_ef%d' % i, float(np.sum(rec['ef%d' % i][v].astype(np.float64)))))
    for i in range(nl):
        res.append(('sum_el%d' % i, int(np.sum(rec['el%d' % i][v].astype(np.int64)))))
    idx = np.nonzero(v)[0]
    zv = col('Z')[v]
    res.append(('min_Z', float(zv.min()) if zv.size else 0.0))
    res.append(('positive_E', int(np.count_nonzero(~newh))))
    picks = list(idx[:3]) + list(idx[-3:]) if idx.size else []
    for j, r in enumerate(picks):
        for name, arr in (('E', E), ('X', col('X')), ('Y', col('Y')), ('Z', col('Z')), ('U', U),
                          ('V', V), ('W', W), ('Wt', col('Wt'))):
            res.append(('rec%d_%s' % (j, name), float(arr[r])))
    with open(out, 'w') as f:
        for k2, val in res:
            f.write('%s %r\n' % (k2, val))


if __name__ == '__main__':
    main()
