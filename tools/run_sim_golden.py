#!/usr/bin/env python3
"""Golden engine inputs of the simulation core tests.

Writes tests/fixtures/run_sim/<case>.dynaSQ.dat and <case>.Linvex.in, built
line by line from the file tables, for the projects that
tests/run_sim/inputs_golden_test.cpp sets up (the same values in both places).
The material rows come from the default tables of the fake program folder.

    python3 tools/run_sim_golden.py
"""
import math
import os

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PROGRAM = os.path.join(ROOT, "tests", "fixtures", "programfolder")
OUT = os.path.join(ROOT, "tests", "fixtures", "run_sim")

TARVEX_DIR = "/opt/voren/zelLinvex/tarvex"
VERSION = "1.2.3.4"
CT = dict(xmin=-2.0, xmax=2.0, ymin=-2.0, ymax=2.0, zmin=0.0, zmax=3.0)
GEO = dict(transp=9, transf=21, air=1, psf=(23, 22, 21), rotspl=20)
DSPT = [
    "MAT# FILE(max_20_char___) EABS(e-)     EABS(ph)  EABS(e+)     C1    C2    WCC          WCR      DSMAX DESCRIPTION",
    " 1   Muscle.mat           1.0000E+005   5.000e4   1.0000E+005   0.1   0.1   1.0000E+005   4.000e4  0.5   MUSCLE",
    " 2   Bone.mat             1.0000E+005   5.000e4   1.0000E+005   0.1   0.1   1.0000E+005   4.000e4  0.5   BONE",
    " 0   (SET MAT=0 TO END LIST)",
]


def f2(v):
    return "%.2f" % (v + 0.0)


def table_rows(name):
    """Material rows of a default table: lines without "#" of more than ten words."""
    with open(os.path.join(PROGRAM, name), "rb") as fh:
        text = fh.read().decode("utf-8")
    rows = []
    for line in text.replace("\r\n", "\n").replace("\r", "\n").split("\n"):
        if "#" in line or not line.strip():
            continue
        if len(line.split()) > 10:
            rows.append(line)
    return rows


def field(**kw):
    f = dict(weight=1.0, jaws=(5.0, 5.0, 5.0, 5.0), iso=(0.0, 0.0, 1.5), rot=(0.0, 0.0, 0.0),
             mlc=0, leaves=0, bankA=[], bankB=[], cone=(0, 62.5, 11.0, 0.4))
    f.update(kw)
    return f


def case(**kw):
    c = dict(model=6, electrons=False, s1=True, s2=True, s2e=False, s3=True, ct_patient=False, sigma=1.0,
             energy=6.0, efwhm=0.05, rfwhm=0.12, radius=0.5, energy_code=18, applicator=0,
             split1=(False, 0, 1), split2=(False, 0, 1), split3=(False, 0, 1), stop3=4,
             fields=[field()], source_is_psf=False, source="", tally="",
             hist=1000.0, time=1e8, refresh=10.0, seeds=(11, 22), tproc=1)
    c.update(kw)
    return c


CASES = {
    "s1_only": case(s2=False, s3=False, energy=6.2, split1=(True, 4, 30), split3=(False, 1, 3),
                    fields=[field(jaws=(5.0, 5.0, 10.0, 10.0), iso=(0.5, -0.25, 1.5))],
                    tally="projs1", hist=12345678.0, time=3600.0, refresh=30.0, tproc=2),
    "s2_s3_mlc": case(s1=False, ct_patient=True, energy=6.0, split3=(True, 1, 5), stop3=3,
                      fields=[field(weight=0.4, jaws=(3.0, 4.0, 5.5, 6.5), iso=(0.0, 0.0, 1.0),
                                    rot=(90.0, 180.0, 270.0), mlc=100, leaves=26,
                                    bankA=[0.5 + 0.125 * i for i in range(26)],
                                    bankB=[-0.25 + 0.1 * i for i in range(26)], cone=(3, 60.25, 12.5, 1.25)),
                              field(weight=0.6, jaws=(0.0, 0.0, 0.0, 0.0), iso=(1.0, 1.0, 1.0),
                                    rot=(0.0, 30.5, 0.0), mlc=100, leaves=26, bankA=[1.0] * 26,
                                    bankB=[0.0] * 26)],
                      source_is_psf=True, source="D:\\sims\\projs1", hist=1e14, time=1e8, refresh=2e7,
                      tproc=8),
    "psf_source_s3": case(s1=False, s2=False, sigma=1.5, energy=15.0, radius=0.0, split3=(True, 1, 4),
                          stop3=3, source_is_psf=True, source="projs2-f1", hist=250000.0, refresh=60.0,
                          tproc=4),
    "electron": case(electrons=True, s2=False, s3=False, energy=9.0, radius=1.5, applicator=1010,
                     tally="projs1", hist=5000000.0, time=7200.0, refresh=120.0),
    "rotational": case(model=2, s3=False, split1=(True, 2, 20), split2=(True, 7, 8),
                       fields=[field(weight=1.0 / 3.0, rot=(0.0, 0.0, 0.0), mlc=1, leaves=40, bankA=[20.0] * 40,
                                     bankB=[20.0] * 40)]
                       + [field(weight=1.0 / 3.0, rot=(0.0, 120.0 * k, 0.0), iso=(0.0, 0.0, 0.0)) for k in (1, 2)],
                       tally="projs2-f1"),
    "rotational_without_s1": case(s1=False, s3=False, split1=(True, 5, 9), split2=(True, 7, 8),
                                  split3=(False, 1, 2), source_is_psf=True, source="projs1",
                                  tally="projs2-f1", hist=2000.0, time=100.0, tproc=3),
    "linac9": case(model=9, s2=False, s3=False, energy=10.0, tally="projs1"),
}


def default_table(c):
    m = c["model"]
    if m in (1, 2):
        return "Elekta.ZEL"
    if m in (3, 4, 5):
        return "C600C.ZEL"
    if m in (6, 7):
        return "C2100e.ZEL" if c["electrons"] else "C2100x.ZEL"
    if m == 8:
        return "TBx.ZEL"
    return "C2100e.ZEL" if c["electrons"] else "TBFFx.ZEL"


def dynasq(c):
    L = ["# Dynamic geometry file",
         "# Automatically generated with VOREN version " + VERSION,
         "#",
         "# Project ID: proj",
         "Debug: ", "0",
         "Main geometry path:", TARVEX_DIR,
         "Linac model: ", str(c["model"]),
         "Operation mode: ", "0" if c["electrons"] else "1",
         "Nominal energy:", str(c["energy_code"]),
         "Phantom dimensions:",
         " ".join(f2(v) for v in (CT["xmax"] - CT["xmin"], CT["ymax"] - CT["ymin"], CT["zmax"] - CT["zmin"])),
         "Transform material:", str(GEO["transf"]) if c["s3"] else "0",
         "Splitting factor applied on transform detector:"]
    s3active, s3times = c["split3"][0], c["split3"][2]
    L.append(str(s3times) if c["s2"] and c["s3"] and s3active and s3times > 1 else "1")
    L += ["Geometry shift:", "-100.0" if c["s3"] else "0.0"]
    cone = c["fields"][0]["cone"]
    L += ["Radiosurgery cone:", str(cone[0]), "Z-axis position:", f2(cone[1]), "Length:", f2(cone[2]),
          "Nominal aperture at isocenter:", "%.3f" % cone[3], "Number of fields:", str(len(c["fields"]))]
    for k, f in enumerate(c["fields"], 1):
        x1, x2, y1, y2 = f["jaws"]
        L += ["Field #:", str(k), "Weight:", "%.5f" % f["weight"],
              "Jaws (x1,x2,y1,y2):", " ".join(f2(v) for v in (0.0 - x1, x2, 0.0 - y2, y1)),
              "Isocenter position (x,y,z):",
              " ".join(f2(v) for v in (f["iso"][0] - CT["xmin"], f["iso"][1] - CT["ymin"], f["iso"][2] - CT["zmin"])),
              "Rotations (collimator, gantry, table):", " ".join(f2(360.0 - a) for a in f["rot"])]
        if not c["electrons"]:
            L += ["MLC (code,leaves):", "%d %d" % (f["mlc"], f["leaves"])]
            if f["mlc"] != 0:
                L += ["MLC Bank B:", "".join("%.8f " % (0.0 - v) for v in reversed(f["bankB"])),
                      "MLC Bank A:", "".join("%.8f " % (v + 0.0) for v in reversed(f["bankA"]))]
        else:
            L += ["Electron Applicator (code):", str(c["applicator"])]
    return L


def materials(c):
    rows = table_rows(default_table(c))
    if c["s1"] and not c["s2"]:
        detection = []
    else:
        detection = [GEO["psf"][0]] + ([GEO["psf"][1], GEO["psf"][2]] if c["s3"] else [])
    for m in detection:
        if len(rows) >= GEO["air"] and len(rows) >= m:
            rows[m - 1] = " " + str(m) + rows[GEO["air"] - 1][3:]
    for line in DSPT[1:-1]:
        rows.append(" " + str(len(rows) + 1) + line[3:])
    return rows


def linvex(c):
    box = not c["source_is_psf"]
    onoff = lambda b: "ON" if b else "OFF"
    s1, s2, s3 = c["s1"], c["s2"], c["s3"]
    model = c["model"]
    L = ["#============================================#",
         "#                   ZelEasy                  #",
         "#          input file generated with         #",
         "#                    VOREN                   #",
         "#============================================#",
         "[SECTION CONFIG v.2012-06-02]",
         "%14.0f" % c["hist"], "%10.0f" % c["time"], "%10.0f" % c["refresh"],
         "%d %d" % c["seeds"],
         "-        SEEDS FILE", "-        RESTART FILE", "-        DUMP FILE",
         "[END OF CONFIG SECTION]", "#"]
    e = "%.2f" % (c["energy"] * 1e6)
    L += ["[SECTION SOURCE BOX ISOTROPIC GAUSS SPECTRUM v.2013-01-02]", onoff(box),
          " 1           PARTICLE TYPE",
          " 0           PHOTON POLARISATION (1=YES, 0=NO)",
          " 0 0 0       STOKES PARAMETERS (UNUSED IF POL=0)",
          "Energy(eV)  Probability",
          e + "    1.0", e + "   -1  ",
          ("%.2f" % (c["efwhm"] * 1e6)) + "            FWHM (eV)",
          "0.0  0.0  -100.1      CENTER COORD BOX ENCL (cm)" if s3 else "0.0  0.0  -0.1        CENTER COORD BOX ENCL (cm)",
          "0.0 0.0 0.0            BOX SIDES (cm)",
          "%.2f %.2f               FWHM (cm)" % (c["rfwhm"], c["rfwhm"]),
          " 0.0  0.0  0.0      EULER ANGLES TO ROTATE BOX",
          " 0                    MATERIAL (0=DO NOT CARE)",
          " 0.0  0.0  1.0                DIRECTION VECTOR"]
    if c["radius"] != 0:
        L += [" 0.0  %.2f      POLAR ANGLE INTERVAL [0,180]" % c["radius"], " 0.0  360.0        AZIMUTHAL ANGLE [PHI,DPHI]"]
    else:
        L += [" 0.0  0.0      POLAR ANGLE INTERVAL [0,180]", " 0.0  0.0        AZIMUTHAL ANGLE [PHI,DPHI]"]
    L += ["[END OF BIGS SECTION]", "#"]

    stem = c["source"].replace("\\", "/").split("/")[-1]
    L += ["[SECTION SOURCE PHASE SPACE FILE v.2009-06-15]", onoff(not box),
          "1        PSF FORMAT (0=ASCII; 1=IAEA BINARY)", stem + "         PSF FILENAME"]
    if not s2 and s3 and c["split3"][0]:
        L.append(" %d        SPLITTING FACTOR" % c["split3"][2])
    else:
        L.append("1                            SPLITTING FACTOR")
    L += [" 0.0  0.0  0.0    EULER ANG TO ROT POS AND DIR",
          "0.0  0.0  -100.0   [DX,DY,DZ](cm) POSITION SHIFT" if s3 else "0.0  0.0  0.0   [DX,DY,DZ](cm) POSITION SHIFT",
          " 0    VALIDATE BEFORE SIMULATION (1=YES, 0=NO)",
          " 0.000e0    MAX PSF ENERGY (eV) (ADD 1023 keV)",
          "[END OF SPSF SECTION]", "#"]

    L += ["[SECTION ZELGEOM+ZELVOX v.2009-06-15]",
          "dynSQ.in         DYNAMIC SEQUENCE FILE",
          "ZELdyn.geo                     QUADRICS",
          "proj.vox            VOXELS",
          " %d                     TRANSPARENT QUADRIC MAT" % GEO["transp"],
          " 10                 GRANULARITY TO SCAN VOXELS",
          "[END OF GEO SECTION]", "#"]

    L += ["[SECTION ZELVORAN v.2009-10-01]",
          "MAT# FILE(max_20_char___) EABS(e-)  EABS(ph)  EABS(e+)  C1    C2    WCC      WCR      DSMAX   DESCRIPTION"]
    L += materials(c)
    L += [" 0  (SET MAT=0 TO END LIST)", "[END OF ZEL SECTION]", "#"]

    L += ["[SECTION TALLY VOXEL DOSE v.2009-06-15]", onoff(s3),
          " 0  0 ROI MIN,MAX X-INDEX (0 0 FOR ALL VOXELS)",
          " 0  0 ROI MIN,MAX Y-INDEX (0 0 FOR ALL VOXELS)",
          "0  0 ROI MIN,MAX Z-INDEX (0 0 FOR ALL VOXELS)",
          "0      INCL QUAD CONTRIB TO VOXEL MASS & DOSE",
          "0    PRINT VOXELS MASS IN REPORT (1=YES,0=NO)",
          "0    PRINT COORDINATES IN REPORT (1=YES,0=NO)"]
    if len(c["fields"]) <= 1 and c["stop3"] == 3:
        L.append("%.2f" % (c["sigma"] * math.sqrt(abs(c["tproc"]))))
    else:
        L.append("0.0        RELATIVE UNCERTAINTY (%) REQUESTED")
    L += ["[END OF VDD SECTION]", "#"]

    L += ["[SECTION TALLY SPATIAL DOSE DISTRIB v.2009-06-15]", "OFF                       STATUS (ON or OFF)",
          "-20.25    20.25   81         XMIN,XMAX(cm),NXBIN", "-20.25    20.25   81         YMIN,YMAX(cm),NYBIN",
          "100.00   140.00   80         ZMIN,ZMAX(cm),NZBIN", "1    PRINT COORDINATES IN REPORT (1=YES,0=NO)",
          "0.00      RELATIVE UNCERTAINTY (%) REQUESTED", "[END OF SDD SECTION]", "#"]

    L += ["[SECTION TALLY PHASE SPACE FILE v.2009-06-15]", onoff(not s3),
          " 1        PSF FORMAT (0=ASCII; 1=IAEA BINARY)",
          " %d        DETECTION MATERIAL (NOT EQUAL 0)" % (GEO["psf"][2] if s2 else GEO["psf"][0]),
          c["tally"] + "       PSF FILENAME",
          "[END OF PSF SECTION]", "#"]

    sr_on = s1 and c["split1"][0] and c["split1"][1] in (4, 6)
    L += ["[SECTION SPLITTING-ROULETTE v.2011-06-17]", onoff(sr_on)]
    if model < 3:
        L += [" 25.0        ROI SSD (cm)", " 5.25        ROI RADIUS (cm)"]
    else:
        L += [" 19.0        ROI SSD (cm)", " 3.99        ROI RADIUS (cm)"]
    L += [" %d        ROI MATERIAL" % GEO["rotspl"], " MAT COFF PROB NSPL MOD KSEC"]
    table = {1: [(2, "TARGET"), (3, "TARGET"), (5, "F.FILTER"), (6, "F.FILTER"), (13, "P.COLL"), (21, "P.COLL")],
             3: [(10, "F.FILTER"), (17, "TARGET"), (18, "TARGET")],
             6: [(4, "F.FILTER"), (8, "F.FILTER"), (10, "F.FILTER"), (15, "F.F15MV"), (17, "TARGET"), (18, "TARGET")],
             8: [(17, "TARGET"), (18, "TARGET")]}
    key = {1: 1, 2: 1, 3: 3, 4: 3, 5: 3, 6: 6, 7: 6, 8: 8}.get(model)
    for mat, what in table.get(key, []):
        L.append((" %-3d" % mat) + " 20.0  0.6  90  3  0    " + what)
    L += [" 0   20.0  0.6  90  3  0    MAT 0->END", "[END OF SR SECTION]", "#"]

    forcing = s1 and c["split2"][0] and c["split2"][1] == 7
    t2 = c["split2"][2]
    L += ["[SECTION INTERACTION FORCING v.2009-06-15]", onoff(forcing), " 1.0", " MAT  KPAR  ICOL  FORCING"]
    if model < 3:
        L += [" 2  1  4   %d" % t2, " 3  1  4   %d" % t2]
    else:
        L += [" 17  1  4   %d" % t2, " 18  1  4   %d" % t2]
    L += [" 0    0     0     1.0", "[END OF VRIF SECTION]", "#"]

    rot = s1 and c["split1"][0] and c["split1"][1] in (2, 5)
    L += ["[SECTION SPLITTING v.2009-06-15]", onoff(rot), " 0.001  DO NOT APPLY BELOW THIS STATISTICAL WGHT"]
    if rot:
        L += [" %d        SPLITTING MATERIAL" % GEO["rotspl"], " 2         MODE (2=ROTATIONAL)",
              " %d        SPLITTING FACTOR" % c["split1"][2]]
    else:
        L += [" %d        SPLITTING MATERIAL" % GEO["transf"], " 1         MODE (1=SIMPLE)",
              " %d        SPLITTING FACTOR" % c["split3"][2]]
    L += [" 0.0  0.0  0.0    EULER ANGLES, IGNORED MODE=1", " 0.0  0.0  0.0      SHIFT (cm), IGNORED MODE=1",
          " +  SIGN OF W (+, - OR 0=BOTH), IGNORED MODE=1", " 0.0  360.0  AZIMUTHAL SECTOR PHI,DPHI. MODE=2",
          "[END OF VRS SECTION]", "#"]

    L += ["[SECTION RUSSIAN ROULETTE v.2009-06-15]", " OFF                        STATUS (ON or OFF)",
          " 1.0       WMAX, DO NOT PLAY ABOVE THIS WEIGHT", " 1                   RUSSIAN ROULETTE MATERIAL",
          " 1.0                      SURVIVAL PROBABILITY", "[END OF VRRR SECTION]", "#"]
    return L


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, c in CASES.items():
        for suffix, lines in ((".dynaSQ.dat", dynasq(c)), (".Linvex.in", linvex(c))):
            with open(os.path.join(OUT, name + suffix), "w", newline="\n") as fh:
                fh.write("".join(line + "\n" for line in lines))


if __name__ == "__main__":
    main()
