#!/usr/bin/python3
"""Independent reader of IAEA phase-space pairs for the split and merge tests.

Usage: psf_oracle.py <output> <stem> [<stem> ...]
For every pair (numbered from 0) it writes "name value" lines: the header's
counts, the particle file's records by kind read with a numpy structured dtype,
the sum of the history increments (or the new-history marks when the records
store no history number), and whether the first record starts a history.
"concat_equal" tells whether the records of the first pair are exactly the
records of the others one after the other.
"""
import sys

import numpy as np


def header(stem):
    with open(stem + '.IAEAheader', 'rb') as f:
        text = f.read().decode('latin-1').replace('\r\n', '\n').replace('\r', '\n')
    return text.split('\n')


def value_after(lines, key, default=None):
    for i, l in enumerate(lines):
        if l.strip().upper() == key and i + 1 < len(lines):
            return lines[i + 1:]
    if default is None:
        raise KeyError(key)
    return default


def number(line):
    return float(line.split('/')[0].split()[0])


def dtype_of(lines):
    cont = [int(number(l)) for l in value_after(lines, '$RECORD_CONTENTS:')[:9]]
    nf, nl = cont[7], cont[8]
    types = [int(number(l)) for l in value_after(lines, '$RECORD_CONTENTS:')[9:9 + nf + nl]]
    fields = [('t', 'i1'), ('E', '<f4')]
    for i, n in enumerate(['X', 'Y', 'Z', 'U', 'V', 'W', 'Wt']):
        if n != 'W' and cont[i] == 1:
            fields.append((n, '<f4'))
    fields += [('ef%d' % i, '<f4') for i in range(nf)]
    fields += [('el%d' % i, '<i4') for i in range(nl)]
    ltypes = types[nf:]
    return np.dtype(fields), (ltypes.index(1) if 1 in ltypes else -1)


def main():
    out, stems = sys.argv[1], sys.argv[2:]
    res = []
    raws = []
    for k, stem in enumerate(stems):
        lines = header(stem)
        dt, hist = dtype_of(lines)
        raw = np.fromfile(stem + '.IAEAphsp', dtype=np.uint8)
        raws.append(raw)
        n = raw.size // dt.itemsize
        rec = raw[:n * dt.itemsize].view(dt)
        at = np.abs(rec['t'].astype(np.int32))
        if hist >= 0:
            inc = rec['el%d' % hist].astype(np.int64)
            incsum = int(inc.sum())
            starts = int(n > 0 and inc[0] > 0)
        else:
            marks = np.signbit(rec['E'])
            incsum = int(np.count_nonzero(marks))
            starts = int(n > 0 and bool(marks[0]))
        res.append(('%d_records' % k, n))
        res.append(('%d_partial' % k, raw.size - n * dt.itemsize))
        res.append(('%d_bytes' % k, raw.size))
        res.append(('%d_checksum' % k, number(value_after(lines, '$CHECKSUM:')[0])))
        res.append(('%d_hdr_particles' % k, number(value_after(lines, '$PARTICLES:')[0])))
        res.append(('%d_hdr_histories' % k, number(value_after(lines, '$ORIG_HISTORIES:')[0])))
        for code, name in ((1, 'photons'), (2, 'electrons'), (3, 'positrons')):
            v = value_after(lines, '$' + name.upper() + ':', [])
            res.append(('%d_hdr_%s' % (k, name), number(v[0]) if v else -1))
            res.append(('%d_%s' % (k, name), int(np.count_nonzero(at == code))))
        res.append(('%d_incsum' % k, incsum))
        res.append(('%d_starts_history' % k, starts))
    rest = np.concatenate(raws[1:]) if len(raws) > 1 else np.zeros(0, dtype=np.uint8)
    res.append(('concat_equal', int(np.array_equal(raws[0], rest))))
    with open(out, 'w') as f:
        for key, val in res:
            f.write('%s %r\n' % (key, val))


if __name__ == '__main__':
    main()
