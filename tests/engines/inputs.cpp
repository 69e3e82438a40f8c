#include "inputs.h"

#include "support/testsupport.h"

#include <charconv>
#include <sstream>

namespace etest {

namespace {

std::string fix(double v, int decimals) {
    char buf[64];
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    return ec == std::errc() ? std::string(buf, p) : "0";
}

std::string pad(const std::string& s, size_t width) {
    return s.size() >= width ? s : std::string(width - s.size(), ' ') + s;
}

std::string num(int64_t v) {
    return std::to_string(v);
}

} // namespace

std::string dynaSQ(const DynaOptions& o) {
    std::vector<std::string> l = {"# Dynamic geometry file",
                                  "# Automatically generated with VOREN version 1.0.0.0",
                                  "#",
                                  "# Project ID: proj",
                                  "Debug: ",
                                  "0",
                                  "Main geometry path:",
                                  o.geometryPath,
                                  "Linac model: ",
                                  num(o.linacModel),
                                  "Operation mode: ",
                                  o.electrons ? "0" : "1",
                                  "Nominal energy:",
                                  num(o.energyCode),
                                  "Phantom dimensions:",
                                  fix(o.phantom[0], 2) + " " + fix(o.phantom[1], 2) + " " +
                                      fix(o.phantom[2], 2),
                                  "Transform material:",
                                  num(o.transformMaterial),
                                  "Splitting factor applied on transform detector:",
                                  num(o.splitting),
                                  "Geometry shift:",
                                  o.shift,
                                  "Radiosurgery cone:",
                                  "0",
                                  "Z-axis position:",
                                  "0.00",
                                  "Length:",
                                  "0.00",
                                  "Nominal aperture at isocenter:",
                                  "0.000",
                                  "Number of fields:",
                                  num(static_cast<int64_t>(o.fields.size()))};
    int k = 1;
    for (const auto& f : o.fields) {
        l.push_back("Field #:");
        l.push_back(num(k++));
        l.push_back("Weight:");
        l.push_back(fix(f.weight, 5));
        l.push_back("Jaws (x1,x2,y1,y2):");
        l.push_back(fix(f.jaws[0], 2) + " " + fix(f.jaws[1], 2) + " " + fix(f.jaws[2], 2) + " " +
                    fix(f.jaws[3], 2));
        l.push_back("Isocenter position (x,y,z):");
        l.push_back(fix(f.iso[0], 2) + " " + fix(f.iso[1], 2) + " " + fix(f.iso[2], 2));
        l.push_back("Rotations (collimator, gantry, table):");
        l.push_back(fix(f.rot[0], 2) + " " + fix(f.rot[1], 2) + " " + fix(f.rot[2], 2));
        if (!o.electrons) {
            l.push_back("MLC (code,leaves):");
            l.push_back(num(f.mlcCode) + " " + num(f.leaves));
            if (f.mlcCode != 0) {
                std::string b, a;
                for (double v : f.bankB) b += fix(v, 8) + " ";
                for (double v : f.bankA) a += fix(v, 8) + " ";
                l.push_back("MLC Bank B:");
                l.push_back(b);
                l.push_back("MLC Bank A:");
                l.push_back(a);
            }
        } else {
            l.push_back("Electron Applicator (code):");
            l.push_back(num(f.applicator));
        }
    }
    std::string s;
    for (auto& x : l) s += x + "\r\n";
    return s;
}

std::string linvexIn(const LinvexOptions& o) {
    std::vector<std::string> l = {
        "#============================================#",
        "#                   ZelEasy                  #",
        "#          input file generated with         #",
        "#                    VOREN                   #",
        "#============================================#",
        "[SECTION CONFIG v.2012-06-02]",
        pad(fix(o.histories, 0), 14),
        pad(fix(o.timeLimit, 0), 10),
        pad(fix(o.refresh, 0), 10),
        num(o.seed1) + " " + num(o.seed2),
        "-        SEEDS FILE",
        "-        RESTART FILE",
        "-        DUMP FILE",
        "[END OF CONFIG SECTION]",
        "#",
        "[SECTION SOURCE BOX ISOTROPIC GAUSS SPECTRUM v.2013-01-02]",
        o.psfSource ? "OFF" : "ON",
        " 1           PARTICLE TYPE",
        " 0           PHOTON POLARISATION (1=YES, 0=NO)",
        " 0 0 0       STOKES PARAMETERS (UNUSED IF POL=0)",
        "Energy(eV)  Probability",
        fix(o.energyEv, 2) + "    1.0",
        fix(o.energyEv, 2) + "   -1  ",
        fix(0.1e6, 2) + "            FWHM (eV)",
        "0.0  0.0  -100.1      CENTER COORD BOX ENCL (cm)",
        "0.0 0.0 0.0            BOX SIDES (cm)",
        "0.10 0.10               FWHM (cm)",
        " 0.0  0.0  0.0      EULER ANGLES TO ROTATE BOX",
        " 0                    MATERIAL (0=DO NOT CARE)",
        " 0.0  0.0  1.0                DIRECTION VECTOR",
        " 0.0  10.00      POLAR ANGLE INTERVAL [0,180]",
        " 0.0  360.0        AZIMUTHAL ANGLE [PHI,DPHI]",
        "[END OF BIGS SECTION]",
        "#",
        "[SECTION SOURCE PHASE SPACE FILE v.2009-06-15]",
        o.psfSource ? "ON" : "OFF",
        "1        PSF FORMAT (0=ASCII; 1=IAEA BINARY)",
        o.sourceStem + "         PSF FILENAME",
        "1                            SPLITTING FACTOR",
        " 0.0  0.0  0.0    EULER ANG TO ROT POS AND DIR",
        "0.0  0.0  -100.0   [DX,DY,DZ](cm) POSITION SHIFT",
        " 0    VALIDATE BEFORE SIMULATION (1=YES, 0=NO)",
        " 0.000e0    MAX PSF ENERGY (eV) (ADD 1023 keV)",
        "[END OF SPSF SECTION]",
        "#",
        "[SECTION ZELGEOM+ZELVOX v.2009-06-15]",
        o.dynSeqName + "         DYNAMIC SEQUENCE FILE",
        "ZELdyn.geo                     QUADRICS",
        o.voxName + "            VOXELS",
        " 1                     TRANSPARENT QUADRIC MAT",
        " 10                 GRANULARITY TO SCAN VOXELS",
        "[END OF GEO SECTION]",
        "#",
        "[SECTION ZELVORAN v.2009-10-01]",
        "MAT# FILE(max_20_char___) EABS(e-)  EABS(ph)  EABS(e+)  C1    C2    WCC      WCR      DSMAX   "
        "DESCRIPTION",
    };
    int n = 1;
    for (const auto& f : o.materialFiles) {
        std::string name = f;
        if (name.size() < 20) name += std::string(20 - name.size(), ' ');
        l.push_back(" " + num(n) + "   " + name +
                    " 2.0000e5   5.000e4   2.0000e5   0.1   0.1   2.0000e5   4.000e4  0.5   M" + num(n));
        ++n;
    }
    for (const char* x : {" 0  (SET MAT=0 TO END LIST)", "[END OF ZEL SECTION]", "#",
                          "[SECTION TALLY VOXEL DOSE v.2009-06-15]"})
        l.push_back(x);
    l.push_back(o.dose ? "ON" : "OFF");
    for (const char* x :
         {" 0  0 ROI MIN,MAX X-INDEX (0 0 FOR ALL VOXELS)", " 0  0 ROI MIN,MAX Y-INDEX (0 0 FOR ALL VOXELS)",
          "0  0 ROI MIN,MAX Z-INDEX (0 0 FOR ALL VOXELS)", "0      INCL QUAD CONTRIB TO VOXEL MASS & DOSE",
          "0    PRINT VOXELS MASS IN REPORT (1=YES,0=NO)"})
        l.push_back(x);
    l.push_back(o.printCoordinates ? "1    PRINT COORDINATES IN REPORT (1=YES,0=NO)"
                                   : "0    PRINT COORDINATES IN REPORT (1=YES,0=NO)");
    l.push_back(o.requestedUncertainty > 0 ? fix(o.requestedUncertainty, 6)
                                           : std::string("0.0        RELATIVE UNCERTAINTY (%) REQUESTED"));
    for (const char* x :
         {"[END OF VDD SECTION]", "#", "[SECTION TALLY SPATIAL DOSE DISTRIB v.2009-06-15]",
          "OFF                       STATUS (ON or OFF)", "-20.25    20.25   81         XMIN,XMAX(cm),NXBIN",
          "-20.25    20.25   81         YMIN,YMAX(cm),NYBIN",
          "100.00   140.00   80         ZMIN,ZMAX(cm),NZBIN", "1    PRINT COORDINATES IN REPORT (1=YES,0=NO)",
          "0.00      RELATIVE UNCERTAINTY (%) REQUESTED", "[END OF SDD SECTION]", "#",
          "[SECTION TALLY PHASE SPACE FILE v.2009-06-15]"})
        l.push_back(x);
    l.push_back(o.dose ? "OFF" : "ON");
    l.push_back(" 1        PSF FORMAT (0=ASCII; 1=IAEA BINARY)");
    l.push_back(" 2        DETECTION MATERIAL (NOT EQUAL 0)");
    l.push_back(o.tallyStem + "       PSF FILENAME");
    for (const char* x : {"[END OF PSF SECTION]",
                          "#",
                          "[SECTION SPLITTING-ROULETTE v.2011-06-17]",
                          "OFF",
                          " 19.0        ROI SSD (cm)",
                          " 3.99        ROI RADIUS (cm)",
                          " 1        ROI MATERIAL",
                          " MAT COFF PROB NSPL MOD KSEC",
                          " 17  20.0  0.6  90  3  0    TARGET",
                          " 0   20.0  0.6  90  3  0    MAT 0->END",
                          "[END OF SR SECTION]",
                          "#",
                          "[SECTION INTERACTION FORCING v.2009-06-15]",
                          "OFF",
                          " 1.0",
                          " MAT  KPAR  ICOL  FORCING",
                          " 17  1  4   1",
                          " 18  1  4   1",
                          " 0    0     0     1.0",
                          "[END OF VRIF SECTION]",
                          "#",
                          "[SECTION SPLITTING v.2009-06-15]",
                          "OFF",
                          " 0.001  DO NOT APPLY BELOW THIS STATISTICAL WGHT",
                          " 1        SPLITTING MATERIAL",
                          " 1         MODE (1=SIMPLE)",
                          " 1        SPLITTING FACTOR",
                          " 0.0  0.0  0.0    EULER ANGLES, IGNORED MODE=1",
                          " 0.0  0.0  0.0      SHIFT (cm), IGNORED MODE=1",
                          " +  SIGN OF W (+, - OR 0=BOTH), IGNORED MODE=1",
                          " 0.0  360.0  AZIMUTHAL SECTOR PHI,DPHI. MODE=2",
                          "[END OF VRS SECTION]",
                          "#",
                          "[SECTION RUSSIAN ROULETTE v.2009-06-15]",
                          " OFF                        STATUS (ON or OFF)",
                          " 1.0       WMAX, DO NOT PLAY ABOVE THIS WEIGHT",
                          " 1                   RUSSIAN ROULETTE MATERIAL",
                          " 1.0                      SURVIVAL PROBABILITY",
                          "[END OF VRRR SECTION]",
                          "#"})
        l.push_back(x);
    std::string s;
    for (auto& x : l) s += x + "\r\n";
    return s;
}

std::string voxFile(int nx, int ny, int nz, double size, int boneFromZ) {
    std::string s =
        "# VOREN\r\n# version 1.0.0.0\r\n# ZelVox file\r\n#\r\n[SECTION VOXELS HEADER v.2008-04-13]\r\n";
    s += std::to_string(nx) + " " + std::to_string(ny) + " " + std::to_string(nz) + "\r\n";
    s += fix(size, 5) + " " + fix(size, 5) + " " + fix(size, 5) +
         "\r\n1\r\n2\r\n0\r\n[END OF VXH SECTION]\r\n";
    for (int k = 0; k < nz; ++k)
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i) s += k >= boneFromZ ? "3 1.8000E+000\r\n" : "2 1.0000E+000\r\n";
    return s;
}

void writeProcessFolder(const std::filesystem::path& dir, const DynaOptions& d, const LinvexOptions& l,
                        const std::string& vox) {
    std::filesystem::create_directories(dir);
    for (const auto& m : l.materialFiles) vtest::writeFile(dir / m, "material " + m + "\n");
    vtest::writeFile(dir / l.voxName, vox);
    vtest::writeFile(dir / "dynaSQ.dat", dynaSQ(d));
    vtest::writeFile(dir / "Linvex.in", linvexIn(l));
}

std::string valueAfter(const std::string& text, const std::string& key, int offset) {
    std::vector<std::string> lines;
    std::string cur;
    for (char c : text) {
        if (c == '\n') {
            if (!cur.empty() && cur.back() == '\r') cur.pop_back();
            lines.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) lines.push_back(cur);
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i] == key) return i + offset < lines.size() ? lines[i + offset] : "";
    return "";
}

void referenceSeeds(int64_t s1, int64_t s2, uint64_t steps, int64_t& out1, int64_t& out2) {
    // Square-and-multiply over the step count, with 128-bit products.
    auto jump = [](int64_t s, uint64_t n, int64_t a, int64_t m) {
        unsigned __int128 r = static_cast<unsigned __int128>(s), base = static_cast<unsigned __int128>(a);
        while (n) {
            if (n & 1) r = (r * base) % static_cast<unsigned __int128>(m);
            base = (base * base) % static_cast<unsigned __int128>(m);
            n >>= 1;
        }
        return static_cast<int64_t>(r);
    };
    out1 = jump(s1, steps, 40014, 2147483563);
    out2 = jump(s2, steps, 40692, 2147483399);
}

} // namespace etest
