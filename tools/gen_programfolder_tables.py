#!/usr/bin/env python3
"""Writes the default material tables of the fake program folder
(tests/fixtures/programfolder/*.ZEL). Synthetic values authored for the tests
and the stand-in engines; every row names a material file from one shared list,
so one set of material files serves every linac material folder.

Rows use the fixed layout the program writes (Pascal-style %g); a few rows of
one table are hand-aligned, as a person editing the file would leave them."""
import os
import sys

HEADER = ("MAT# FILE(max_20_char___) EABS(e-)     EABS(ph)  EABS(e+)     C1    C2    "
          "WCC          WCR      DSMAX DESCRIPTION")

# name, description, eabs e-, eabs ph, eabs e+, c1, c2, wcc, wcr, dsmax
MATERIALS = [
    ("Air", "AIR_INSIDE_HEAD", 1e5, 1e4, 1e5, 0.1, 0.1, 1e5, 1e4, 1e30),
    ("Tungsten", "TARGET", 2e5, 1e4, 2e5, 0.05, 0.05, 1e5, 1e3, 0.02),
    ("Copper", "TARGET_BACKING", 2e5, 1e4, 2e5, 0.05, 0.05, 1e5, 1e3, 0.05),
    ("Tungsten", "PRIMARY_COLLIMATOR", 5e5, 5e4, 5e5, 0.05, 0.05, 1e5, 1e4, 1.0),
    ("Beryllium", "VACUUM_WINDOW", 1e5, 1e4, 1e5, 0.05, 0.05, 1e5, 1e3, 0.01),
    ("Steel", "FLATTENING_FILTER", 2e5, 1e4, 2e5, 0.05, 0.05, 1e5, 1e3, 0.1),
    ("Kapton", "ION_CHAMBER_WALL", 1e5, 1e4, 1e5, 0.05, 0.05, 1e5, 1e3, 0.005),
    ("Mylar", "MIRROR", 1e5, 1e4, 1e5, 0.05, 0.05, 1e5, 1e3, 0.005),
    ("Tungsten", "JAW_Y", 5e5, 5e4, 5e5, 0.05, 0.05, 1e5, 1e4, 1.0),
    ("Tungsten", "JAW_X", 5e5, 5e4, 5e5, 0.05, 0.05, 1e5, 1e4, 1.0),
    ("Tungsten", "MLC_LEAVES", 5e5, 5e4, 5e5, 0.05, 0.05, 1e5, 1e4, 0.5),
    ("Lead", "SHIELDING", 1e6, 1e5, 1e6, 0.1, 0.1, 2e5, 2e4, 2.0),
    ("Aluminum", "SCATTERING_FOIL", 1e5, 1e4, 1e5, 0.05, 0.05, 5e4, 1e3, 0.01),
    ("Brass", "CONE_HOLDER", 2e5, 1e4, 2e5, 0.05, 0.05, 1e5, 1e3, 0.2),
    ("Water", "PHANTOM_WATER", 1e5, 1e4, 1e5, 0.05, 0.05, 1e5, 1e3, 0.5),
    ("Polystyrene", "BLOCK_TRAY", 1e5, 1e4, 1e5, 0.05, 0.05, 1e5, 1e3, 0.1),
    ("ZincAlloy", "APPLICATOR_FRAME", 2e5, 1e4, 2e5, 0.05, 0.05, 1e5, 1e3, 0.2),
    ("Cerrobend", "APPLICATOR_INSERT", 2e5, 1e4, 2e5, 0.05, 0.05, 1e5, 1e3, 0.2),
    ("Nickel", "BEAM_STOPPER", 2e5, 1e4, 2e5, 0.05, 0.05, 1e5, 1e3, 0.1),
    ("Gold", "MONITOR_ELECTRODE", 2e5, 1e4, 2e5, 0.05, 0.05, 1e5, 1e3, 0.00001),
    ("Acrylic", "RETICLE", 1e5, 1e4, 1e5, 0.05, 0.05, 1e5, 1e3, 0.1),
    ("Titanium", "EXIT_WINDOW", 1e5, 1e4, 1e5, 0.05, 0.05, 1e5, 1e3, 0.01),
    ("Iron", "YOKE", 1e6, 1e5, 1e6, 0.1, 0.1, 2e5, 2e4, 5.0),
    ("Graphite", "ELECTRON_ABSORBER", 1e5, 1e4, 1e5, 0.05, 0.05, 1e5, 1e3, 0.05),
]

# Row counts follow the material count of each model's geometry.
TABLES = [
    ("Elekta.ZEL", "Elekta SL and MLCi, electrons and photons", 22),
    ("C600C.ZEL", "Clinac 600 family, photons", 22),
    ("C2100e.ZEL", "Clinac 2100 family and TrueBeam, electrons", 17),
    ("C2100x.ZEL", "Clinac 2100 family, photons", 23),
    ("TBx.ZEL", "FakeBeam, electrons and photons", 24),
    ("TBFFx.ZEL", "TrueBeam FF, photons", 23),
]


def g(v, prec):
    """Pascal-style %g: fixed while the integer digits fit the precision and
    |v| >= 0.00001, else mantissa, "E" and exponent without "+" or leading zeros."""
    if v == 0:
        return "0"
    m, e = ("%.*e" % (prec - 1, v)).split("e")
    exp = int(e)
    if exp < -5 or exp >= prec:
        m = m.rstrip("0").rstrip(".") if "." in m else m
        return m + "E" + str(exp)
    s = "%.*f" % (max(prec - 1 - exp, 0), v)
    if "." in s:
        s = s.rstrip("0").rstrip(".")
    return s


def row(n, m):
    name, desc, ee, ep, epos, c1, c2, wcc, wcr, dsmax = m
    return (" %2d %-20s  %s  %s  %s  %5.4f  %5.4f  %-5s  %-5s  %-6s  %25s" %
            (n, name + ".mat", g(ee, 3), g(ep, 3), g(epos, 3), c1, c2, g(wcc, 1), g(wcr, 1), g(dsmax, 15), desc))


def hand_row(n, m):
    name, desc, ee, ep, epos, c1, c2, wcc, wcr, dsmax = m
    return "%d   %s   %s %s %s   %.2f %.2f   %s %s  %s   %s   edited" % (
        n, name + ".mat", g(ee, 3), g(ep, 3), g(epos, 3), c1, c2, g(wcc, 1), g(wcr, 1), g(dsmax, 15), desc)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(__file__), "..", "tests", "fixtures", "programfolder")
    for fname, what, count in TABLES:
        lines = [HEADER, "# Default material table: " + what + " (synthetic, for tests)"]
        for i in range(count):
            m = MATERIALS[i % len(MATERIALS)]
            if fname == "Elekta.ZEL" and i in (3, 4):
                lines.append(hand_row(i + 1, m))
            else:
                lines.append(row(i + 1, m))
        lines.append("# end of table")
        with open(os.path.join(out, fname), "w", newline="") as f:
            f.write("\r\n".join(lines) + "\r\n")


if __name__ == "__main__":
    main()
