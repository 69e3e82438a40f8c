#include "run/EngineInputs.h"

#include "geometry/GeometryFiles.h"
#include "model/FileUtils.h"
#include "model/Format.h"
#include "model/TextFile.h"

#include <cmath>

namespace voren {

namespace {

// Negation that never gives -0 (so a closed jaw reads "0.00").
double Neg(double v) {
    return 0.0 - v;
}

const char* OnOff(bool on) {
    return on ? "ON" : "OFF";
}

bool SplittingModel(const TSimSetup& s, std::initializer_list<int32_t> models) {
    if (!s.Splitting.Active) return false;
    for (int32_t m : models)
        if (s.Splitting.Model == m) return true;
    return false;
}

// Line `n` of a material list with its number field replaced.
std::string Renumbered(int32_t n, const std::string& line) {
    return " " + Format("%d", {n}) + (line.size() > 3 ? line.substr(3) : std::string());
}

} // namespace

bool SegmentActive(const TProject& project, Segments seg) {
    return project.SimData.Setup(seg).Active;
}

std::string StemWithoutFolder(std::string_view name) {
    std::string folder, stem, ext;
    SplitFileName(name, folder, stem, ext);
    return stem;
}

std::vector<std::string> DynamicSequenceLines(const TProject& project, const ProgramPaths& paths,
                                              std::string_view version, const TVolume::Bounds& ct,
                                              const std::function<void()>& afterField, bool fastEngine) {
    const TMachine& linac = project.Linac();
    const bool s2 = SegmentActive(project, Segments::s2);
    const bool s3 = SegmentActive(project, Segments::s3);
    const TSplitting& split3 = project.SimData.Setup(Segments::s3).Splitting;
    const TEnergyItem* energy = linac.EnergyList.Selected();

    std::vector<std::string> L;
    L.push_back("# Dynamic geometry file");
    L.push_back("# Automatically generated with VOREN version " + std::string(version));
    L.push_back("#");
    L.push_back("# Project ID: " + project.Id);
    L.push_back("Debug: ");
    L.push_back(Format("%d", {0}));
    L.push_back("Main geometry path:");
    L.push_back(paths.TarvexDir);
    L.push_back("Linac model: ");
    L.push_back(Format("%d", {linac.Id}));
    L.push_back("Operation mode: ");
    L.push_back(linac.OpMode == 1 ? "0" : "1");
    L.push_back("Nominal energy:");
    L.push_back(Format("%d", {energy ? energy->Code : 0}));
    L.push_back("Phantom dimensions:");
    L.push_back(Format("%3.2f %3.2f %3.2f", {ct.xMax - ct.xMin, ct.yMax - ct.yMin, ct.zMax - ct.zMin}));
    L.push_back("Transform material:");
    L.push_back(s3 || fastEngine ? Format("%d", {linac.SimGeoData.TransfMat}) : "0");
    L.push_back("Splitting factor applied on transform detector:");
    L.push_back(!fastEngine && s2 && s3 && split3.Active && split3.Times > 1 ? Format("%d", {split3.Times})
                                                                             : "1");
    L.push_back("Geometry shift:");
    L.push_back(s3 ? "-100.0" : "0.0");

    const TField* first = linac.FieldAt(0);
    L.push_back("Radiosurgery cone:");
    L.push_back(Format("%d", {first ? first->RSCone.Code : 0}));
    L.push_back("Z-axis position:");
    L.push_back(Format("%3.2f", {first ? first->RSCone.Top : 0.0}));
    L.push_back("Length:");
    L.push_back(Format("%3.2f", {first ? first->RSCone.Len : 0.0}));
    L.push_back("Nominal aperture at isocenter:");
    L.push_back(Format("%3.3f", {first ? first->RSCone.NomAp : 0.0}));
    L.push_back("Number of fields:");
    L.push_back(Format("%d", {linac.nFields()}));

    const TApplicatorItem* appl = linac.eAppList.Selected();
    for (int32_t k = 0; k < linac.nFields(); ++k) {
        const TField& f = linac.Field(k);
        L.push_back("Field #:");
        L.push_back(Format("%d", {k + 1}));
        L.push_back("Weight:");
        L.push_back(Format(fastEngine ? "%3.8f" : "%3.5f", {f.weight}));
        L.push_back("Jaws (x1,x2,y1,y2):");
        L.push_back(
            Format("%3.2f %3.2f %3.2f %3.2f", {Neg(f.Jaws.x1), f.Jaws.x2, Neg(f.Jaws.y2), f.Jaws.y1}));
        L.push_back("Isocenter position (x,y,z):");
        L.push_back(
            Format("%3.2f %3.2f %3.2f", {f.IsoPos.X - ct.xMin, f.IsoPos.Y - ct.yMin, f.IsoPos.Z - ct.zMin}));
        L.push_back("Rotations (collimator, gantry, table):");
        L.push_back(Format("%3.2f %3.2f %3.2f",
                           {360.0 - f.Direction.C, 360.0 - f.Direction.G, 360.0 - f.Direction.T}));
        if (linac.OpMode == 2) {
            const int32_t n = std::clamp(f.MLC.NLeaves, 0, limits::MaxLeavesPerBank);
            L.push_back("MLC (code,leaves):");
            L.push_back(Format("%d %d", {f.MLC.Code, f.MLC.NLeaves}));
            if (f.MLC.Code != 0) {
                mlcBank a{}, b{};
                f.MLC.applyLOT(a, b);
                std::string bankB, bankA;
                for (int32_t i = n - 1; i >= 0; --i) {
                    bankB += Format("%3.8f ", {Neg(b[static_cast<std::size_t>(i)])});
                    bankA += Format("%3.8f ", {a[static_cast<std::size_t>(i)]});
                }
                L.push_back("MLC Bank B:");
                L.push_back(bankB);
                L.push_back("MLC Bank A:");
                L.push_back(bankA);
            }
        } else {
            L.push_back("Electron Applicator (code):");
            L.push_back(Format("%d", {appl ? appl->Code : 0}));
        }
        if (afterField) afterField();
    }
    return L;
}

bool EngineMaterialLines(const TProject& project, std::vector<std::string>& lines, std::string* why) {
    auto fail = [&](const std::string& text) {
        if (why) *why = text;
        lines.clear();
        return false;
    };
    const TMatTable& table = project.MatSimTable;
    if (!table.Usable()) return fail("the project's material table is empty or in error");

    // The table's material rows (comment lines of the file are not materials).
    std::vector<std::string> list;
    for (int32_t n = 0; n < table.nMat && n < limits::MaxMaterialLines; ++n) {
        const int32_t at = table.SPTxM[static_cast<std::size_t>(n)].index;
        if (at < 0 || static_cast<std::size_t>(at) >= table.dList.size())
            return fail("the project's material table is empty or in error");
        list.push_back(table.dList[static_cast<std::size_t>(at)]);
    }

    // Phase-space detection materials take the transport line of air.
    const bool s1 = SegmentActive(project, Segments::s1);
    const bool s2 = SegmentActive(project, Segments::s2);
    const bool s3 = SegmentActive(project, Segments::s3);
    const TSimGeoData& geo = project.Linac().SimGeoData;
    std::vector<int32_t> detection;
    if (!(s1 && !s2)) {
        detection.push_back(geo.psfmats[0]);
        if (s3) {
            detection.push_back(geo.psfmats[1]);
            detection.push_back(geo.psfmats[2]);
        }
    }
    const int32_t count = static_cast<int32_t>(list.size());
    for (int32_t m : detection) {
        if (geo.AirMat < 1 || m < 1 || count < geo.AirMat || count < m) continue;
        const std::string& air = list[static_cast<std::size_t>(geo.AirMat - 1)];
        list[static_cast<std::size_t>(m - 1)] = Renumbered(m, air);
    }

    // The voxel materials, numbered after the linac's.
    const std::filesystem::path dspt = std::filesystem::path(project.Path) / (project.Id + ".dspt");
    std::vector<std::string> voxel;
    std::string error;
    if (!ReadTransportTable(dspt, voxel, error))
        return fail(error.empty() ? "the simulation parameters file is missing: " + dspt.string() : error);
    if (voxel.empty()) return fail(DamagedFileError("simulation parameters file", dspt, 2, "the table has no material row"));
    for (const std::string& row : voxel) list.push_back(Renumbered(static_cast<int32_t>(list.size()) + 1, row));

    lines = std::move(list);
    return true;
}

bool EngineInputLines(const TProject& project, const RunFileNames& names, const TSimParams& sP, int32_t tProc,
                      std::vector<std::string>& lines, std::string* why) {
    lines.clear();
    std::vector<std::string> materials;
    if (!EngineMaterialLines(project, materials, why)) return false;

    const TMachine& linac = project.Linac();
    const TBeam& beam = linac.Beam;
    const TSimGeoData& geo = linac.SimGeoData;
    const bool s1 = SegmentActive(project, Segments::s1);
    const bool s2 = SegmentActive(project, Segments::s2);
    const bool s3 = SegmentActive(project, Segments::s3);
    const TSimSetup& set1 = project.SimData.Setup(Segments::s1);
    const TSimSetup& set2 = project.SimData.Setup(Segments::s2);
    const TSimSetup& set3 = project.SimData.Setup(Segments::s3);
    const bool boxOn = !names.SourceIsPSF;

    std::vector<std::string>& L = lines;
    auto end = [&](const char* endLine) {
        L.push_back(endLine);
        L.push_back("#");
    };

    L.push_back("#============================================#");
    L.push_back("#                   ZelEasy                  #");
    L.push_back("#          input file generated with         #");
    L.push_back("#                    VOREN                   #");
    L.push_back("#============================================#");
    L.push_back("[SECTION CONFIG v.2012-06-02]");
    L.push_back(Format("%14.0f", {sP.sHist}));
    L.push_back(Format("%10.0f", {sP.sTime}));
    L.push_back(Format("%10.0f", {sP.uTime}));
    L.push_back(Format("%d %d", {sP.s1, sP.s2}));
    L.push_back("-        SEEDS FILE");
    L.push_back("-        RESTART FILE");
    L.push_back("-        DUMP FILE");
    end("[END OF CONFIG SECTION]");

    L.push_back("[SECTION SOURCE BOX ISOTROPIC GAUSS SPECTRUM v.2013-01-02]");
    L.push_back(OnOff(boxOn));
    L.push_back(" 1           PARTICLE TYPE");
    L.push_back(" 0           PHOTON POLARISATION (1=YES, 0=NO)");
    L.push_back(" 0 0 0       STOKES PARAMETERS (UNUSED IF POL=0)");
    L.push_back("Energy(eV)  Probability");
    L.push_back(Format("%f    1.0", {beam.Einitial * 1e6}));
    L.push_back(Format("%f   -1  ", {beam.Einitial * 1e6}));
    L.push_back(Format("%f            FWHM (eV)", {beam.eFWHM * 1e6}));
    L.push_back(s3 ? "0.0  0.0  -100.1      CENTER COORD BOX ENCL (cm)"
                   : "0.0  0.0  -0.1        CENTER COORD BOX ENCL (cm)");
    L.push_back("0.0 0.0 0.0            BOX SIDES (cm)");
    L.push_back(Format("%f %f               FWHM (cm)", {beam.rFWHM, beam.rFWHM}));
    L.push_back(" 0.0  0.0  0.0      EULER ANGLES TO ROTATE BOX");
    L.push_back(" 0                    MATERIAL (0=DO NOT CARE)");
    L.push_back(" 0.0  0.0  1.0                DIRECTION VECTOR");
    if (beam.Radius != 0) {
        L.push_back(Format(" 0.0  %f      POLAR ANGLE INTERVAL [0,180]", {beam.Radius}));
        L.push_back(" 0.0  360.0        AZIMUTHAL ANGLE [PHI,DPHI]");
    } else {
        L.push_back(" 0.0  0.0      POLAR ANGLE INTERVAL [0,180]");
        L.push_back(" 0.0  0.0        AZIMUTHAL ANGLE [PHI,DPHI]");
    }
    end("[END OF BIGS SECTION]");

    L.push_back("[SECTION SOURCE PHASE SPACE FILE v.2009-06-15]");
    L.push_back(OnOff(!boxOn));
    L.push_back("1        PSF FORMAT (0=ASCII; 1=IAEA BINARY)");
    L.push_back(StemWithoutFolder(names.SourcePSFName) + "         PSF FILENAME");
    if (!s2 && s3 && set3.Splitting.Active)
        L.push_back(Format(" %d        SPLITTING FACTOR", {set3.Splitting.Times}));
    else
        L.push_back("1                            SPLITTING FACTOR");
    L.push_back(" 0.0  0.0  0.0    EULER ANG TO ROT POS AND DIR");
    L.push_back(s3 ? "0.0  0.0  -100.0   [DX,DY,DZ](cm) POSITION SHIFT"
                   : "0.0  0.0  0.0   [DX,DY,DZ](cm) POSITION SHIFT");
    L.push_back(" 0    VALIDATE BEFORE SIMULATION (1=YES, 0=NO)");
    L.push_back(" 0.000e0    MAX PSF ENERGY (eV) (ADD 1023 keV)");
    end("[END OF SPSF SECTION]");

    L.push_back("[SECTION ZELGEOM+ZELVOX v.2009-06-15]");
    L.push_back("dynSQ.in         DYNAMIC SEQUENCE FILE");
    L.push_back("ZELdyn.geo                     QUADRICS");
    L.push_back(project.Id + ".vox            VOXELS");
    L.push_back(Format(" %d                     TRANSPARENT QUADRIC MAT", {geo.TranspMat}));
    L.push_back(" 10                 GRANULARITY TO SCAN VOXELS");
    end("[END OF GEO SECTION]");

    L.push_back("[SECTION ZELVORAN v.2009-10-01]");
    L.push_back(
        "MAT# FILE(max_20_char___) EABS(e-)  EABS(ph)  EABS(e+)  C1    C2    WCC      WCR      DSMAX   "
        "DESCRIPTION");
    L.insert(L.end(), materials.begin(), materials.end());
    L.push_back(" 0  (SET MAT=0 TO END LIST)");
    end("[END OF ZEL SECTION]");

    L.push_back("[SECTION TALLY VOXEL DOSE v.2009-06-15]");
    L.push_back(OnOff(s3));
    L.push_back(" 0  0 ROI MIN,MAX X-INDEX (0 0 FOR ALL VOXELS)");
    L.push_back(" 0  0 ROI MIN,MAX Y-INDEX (0 0 FOR ALL VOXELS)");
    L.push_back("0  0 ROI MIN,MAX Z-INDEX (0 0 FOR ALL VOXELS)");
    L.push_back("0      INCL QUAD CONTRIB TO VOXEL MASS & DOSE");
    L.push_back("0    PRINT VOXELS MASS IN REPORT (1=YES,0=NO)");
    L.push_back("0    PRINT COORDINATES IN REPORT (1=YES,0=NO)");
    if (linac.nFields() <= 1 && set3.StopMode == smUncertainty)
        L.push_back(Format("%f", {project.Patient.Sigma * std::sqrt(std::fabs(static_cast<double>(tProc)))}));
    else
        L.push_back("0.0        RELATIVE UNCERTAINTY (%) REQUESTED");
    end("[END OF VDD SECTION]");

    L.push_back("[SECTION TALLY SPATIAL DOSE DISTRIB v.2009-06-15]");
    L.push_back("OFF                       STATUS (ON or OFF)");
    L.push_back("-20.25    20.25   81         XMIN,XMAX(cm),NXBIN");
    L.push_back("-20.25    20.25   81         YMIN,YMAX(cm),NYBIN");
    L.push_back("100.00   140.00   80         ZMIN,ZMAX(cm),NZBIN");
    L.push_back("1    PRINT COORDINATES IN REPORT (1=YES,0=NO)");
    L.push_back("0.00      RELATIVE UNCERTAINTY (%) REQUESTED");
    end("[END OF SDD SECTION]");

    L.push_back("[SECTION TALLY PHASE SPACE FILE v.2009-06-15]");
    L.push_back(OnOff(!s3));
    L.push_back(" 1        PSF FORMAT (0=ASCII; 1=IAEA BINARY)");
    L.push_back(
        Format(" %d        DETECTION MATERIAL (NOT EQUAL 0)", {s2 ? geo.psfmats[2] : geo.psfmats[0]}));
    L.push_back(names.TallyPSFName + "       PSF FILENAME");
    end("[END OF PSF SECTION]");

    L.push_back("[SECTION SPLITTING-ROULETTE v.2011-06-17]");
    L.push_back(OnOff(s1 && SplittingModel(set1, {4, 6})));
    if (linac.Id < 3) {
        L.push_back(" 25.0        ROI SSD (cm)");
        L.push_back(" 5.25        ROI RADIUS (cm)");
    } else {
        L.push_back(" 19.0        ROI SSD (cm)");
        L.push_back(" 3.99        ROI RADIUS (cm)");
    }
    L.push_back(Format(" %d        ROI MATERIAL", {geo.RotSplMat}));
    L.push_back(" MAT COFF PROB NSPL MOD KSEC");
    auto sr = [&](const char* mat, const char* what) {
        L.push_back(std::string(" ") + mat + "20.0  0.6  90  3  0    " + what);
    };
    switch (linac.Id) {
    case 1:
    case 2:
        sr("2   ", "TARGET");
        sr("3   ", "TARGET");
        sr("5   ", "F.FILTER");
        sr("6   ", "F.FILTER");
        sr("13  ", "P.COLL");
        sr("21  ", "P.COLL");
        break;
    case 3:
    case 4:
    case 5:
        sr("10  ", "F.FILTER");
        sr("17  ", "TARGET");
        sr("18  ", "TARGET");
        break;
    case 6:
    case 7:
        sr("4   ", "F.FILTER");
        sr("8   ", "F.FILTER");
        sr("10  ", "F.FILTER");
        sr("15  ", "F.F15MV");
        sr("17  ", "TARGET");
        sr("18  ", "TARGET");
        break;
    case 8:
        sr("17  ", "TARGET");
        sr("18  ", "TARGET");
        break;
    default:
        break;
    }
    L.push_back(" 0   20.0  0.6  90  3  0    MAT 0->END");
    end("[END OF SR SECTION]");

    L.push_back("[SECTION INTERACTION FORCING v.2009-06-15]");
    L.push_back(OnOff(s1 && SplittingModel(set2, {7})));
    L.push_back(" 1.0");
    L.push_back(" MAT  KPAR  ICOL  FORCING");
    if (linac.Id < 3) {
        L.push_back(Format(" 2  1  4   %d", {set2.Splitting.Times}));
        L.push_back(Format(" 3  1  4   %d", {set2.Splitting.Times}));
    } else {
        L.push_back(Format(" 17  1  4   %d", {set2.Splitting.Times}));
        L.push_back(Format(" 18  1  4   %d", {set2.Splitting.Times}));
    }
    L.push_back(" 0    0     0     1.0");
    end("[END OF VRIF SECTION]");

    const bool rotational = s1 && SplittingModel(set1, {2, 5});
    L.push_back("[SECTION SPLITTING v.2009-06-15]");
    L.push_back(OnOff(rotational));
    L.push_back(" 0.001  DO NOT APPLY BELOW THIS STATISTICAL WGHT");
    if (rotational) {
        L.push_back(Format(" %d        SPLITTING MATERIAL", {geo.RotSplMat}));
        L.push_back(" 2         MODE (2=ROTATIONAL)");
        L.push_back(Format(" %d        SPLITTING FACTOR", {set1.Splitting.Times}));
    } else {
        L.push_back(Format(" %d        SPLITTING MATERIAL", {geo.TransfMat}));
        L.push_back(" 1         MODE (1=SIMPLE)");
        L.push_back(Format(" %d        SPLITTING FACTOR", {set3.Splitting.Times}));
    }
    L.push_back(" 0.0  0.0  0.0    EULER ANGLES, IGNORED MODE=1");
    L.push_back(" 0.0  0.0  0.0      SHIFT (cm), IGNORED MODE=1");
    L.push_back(" +  SIGN OF W (+, - OR 0=BOTH), IGNORED MODE=1");
    L.push_back(" 0.0  360.0  AZIMUTHAL SECTOR PHI,DPHI. MODE=2");
    end("[END OF VRS SECTION]");

    L.push_back("[SECTION RUSSIAN ROULETTE v.2009-06-15]");
    L.push_back(" OFF                        STATUS (ON or OFF)");
    L.push_back(" 1.0       WMAX, DO NOT PLAY ABOVE THIS WEIGHT");
    L.push_back(" 1                   RUSSIAN ROULETTE MATERIAL");
    L.push_back(" 1.0                      SURVIVAL PROBABILITY");
    end("[END OF VRRR SECTION]");
    return true;
}

} // namespace voren
