#!/usr/bin/python3
"""Writes the 12 x 12 x 12 IRON fixture (a noisy dose and its 2-sigma
uncertainty, float64 little-endian, x fastest) and reference values of the
IRON objective, written here independently in numpy: its value at the start,
the final value of scipy.optimize.minimize(method='CG') from the same start,
and the minimum itself, found with |d| smoothed to sqrt(d^2 + 1e-16) by
L-BFGS-B (the smoothed objective bounds the true one from above by at most
1e-8 times the sum of the weights).

Needs Debian's python3-numpy and python3-scipy. Run from the repository root:
    /usr/bin/python3 tools/make_iron_reference.py
"""
import os
import sys

import numpy as np
import scipy
from scipy.optimize import minimize

N = 12
OUT = os.path.join("tests", "fixtures", "iron")


def make_fixture():
    rng = np.random.RandomState(20240612)
    k, j, i = np.meshgrid(np.arange(N), np.arange(N), np.arange(N), indexing="ij")
    r2 = (i - 5.3) ** 2 + (j - 6.1) ** 2 + (k - 5.7) ** 2
    true = 2.0 * np.exp(-r2 / (2 * 3.2**2))
    rel = 0.03
    dose = true * (1 + rel * rng.standard_normal(true.shape))
    unc = 2 * rel * true
    # Some voxels without an uncertainty: the fallback of 2 % of the dose.
    unc.flat[::37] = 0.0
    return dose, unc  # arrays indexed [z, y, x]


class Iron:
    def __init__(self, dose, unc):
        self.M = dose.max()
        self.initial = dose / self.M
        interior = np.zeros(dose.shape, bool)
        interior[1:-1, 1:-1, 1:-1] = True
        self.free = interior & (dose > 0.1 * self.M)
        s = unc[self.free].copy()
        fallback = ~(s > 0)
        s[fallback] = 0.02 * dose[self.free][fallback]
        self.lam = (0.05 / 0.95) * self.M**2 / s**2
        ini = self.initial

        def weight(a, b):
            return (1 + ((a - b) / 2) ** 2) ** -1.5

        wx = np.zeros(dose.shape)
        wy = np.zeros(dose.shape)
        wz = np.zeros(dose.shape)
        wx[1:-1, 1:-1, 1:-1] = weight(ini[1:-1, 1:-1, :-2], ini[1:-1, 1:-1, 2:])
        wy[1:-1, 1:-1, 1:-1] = weight(ini[1:-1, :-2, 1:-1], ini[1:-1, 2:, 1:-1])
        wz[1:-1, 1:-1, 1:-1] = weight(ini[:-2, 1:-1, 1:-1], ini[2:, 1:-1, 1:-1])
        self.w = (wx, wy, wz)
        self.x0 = ini[self.free].copy()

    def _working(self, x):
        w = self.initial.copy()
        w[self.free] = x
        return w

    @staticmethod
    def _d2(w):
        d = [np.zeros(w.shape) for _ in range(3)]
        d[0][:, :, 1:-1] = 2 * w[:, :, 1:-1] - w[:, :, :-2] - w[:, :, 2:]
        d[1][:, 1:-1, :] = 2 * w[:, 1:-1, :] - w[:, :-2, :] - w[:, 2:, :]
        d[2][1:-1, :, :] = 2 * w[1:-1, :, :] - w[:-2, :, :] - w[2:, :, :]
        return d

    def f(self, x):
        w = self._working(x)
        d = self._d2(w)
        curv = sum((self.w[a] * np.abs(d[a]))[self.free].sum() for a in range(3))
        return curv + (self.lam * (x - self.x0) ** 2).sum()

    def f_smooth(self, x, eps):
        w = self._working(x)
        d = self._d2(w)
        curv = sum((self.w[a] * np.sqrt(d[a] ** 2 + eps**2))[self.free].sum() for a in range(3))
        return curv + (self.lam * (x - self.x0) ** 2).sum()

    def grad_smooth(self, x, eps):
        w = self._working(x)
        d = self._d2(w)
        g = 2 * self.lam * (x - self.x0)
        for a, axis in enumerate((2, 1, 0)):
            t = np.where(self.free, self.w[a] * d[a] / np.sqrt(d[a] ** 2 + eps**2), 0.0)
            g += 2 * t[self.free]
            g -= np.roll(t, 1, axis=axis)[self.free] + np.roll(t, -1, axis=axis)[self.free]
        return g

    def grad(self, x):
        w = self._working(x)
        d = self._d2(w)
        g = 2 * self.lam * (x - self.x0)
        for a, axis in enumerate((2, 1, 0)):
            t = np.where(self.free, self.w[a] * np.where(d[a] >= 0, 1.0, -1.0), 0.0)
            g += 2 * t[self.free]
            g -= np.roll(t, 1, axis=axis)[self.free] + np.roll(t, -1, axis=axis)[self.free]
        return g


def main():
    dose, unc = make_fixture()
    os.makedirs(OUT, exist_ok=True)
    dose.astype("<f8").tofile(os.path.join(OUT, "iron12-dose.bin"))
    unc.astype("<f8").tofile(os.path.join(OUT, "iron12-unc.bin"))
    p = Iron(dose, unc)
    f0 = p.f(p.x0)
    res = minimize(p.f, p.x0, jac=p.grad, method="CG", options={"gtol": 1e-12, "maxiter": 100000})
    smooth = minimize(lambda x: p.f_smooth(x, 1e-8), p.x0, jac=lambda x: p.grad_smooth(x, 1e-8),
                      method="L-BFGS-B", options={"maxiter": 100000, "ftol": 1e-16, "gtol": 1e-14})
    with open(os.path.join(OUT, "iron12-reference.txt"), "w") as out:
        out.write("# IRON objective on iron12-dose.bin / iron12-unc.bin (12 x 12 x 12, x fastest)\n")
        out.write("# made by tools/make_iron_reference.py with scipy %s, numpy %s\n" % (scipy.__version__, np.__version__))
        out.write("free %d\n" % p.free.sum())
        out.write("start %.17g\n" % f0)
        out.write("scipy_cg %.17g\n" % res.fun)
        out.write("minimum %.17g\n" % smooth.fun)
    print("free", p.free.sum(), "start", f0, "scipy CG", res.fun, res.message, res.nit, file=sys.stderr)
    print("minimum", smooth.fun, "objective there", p.f(smooth.x), smooth.message, file=sys.stderr)


if __name__ == "__main__":
    main()
