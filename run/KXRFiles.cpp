#include "run/KXRFiles.h"

#include "model/ClaimedResults.h"
#include "model/FileUtils.h"
#include "model/Format.h"
#include "model/Machine.h"
#include "model/ResultFiles.h"
#include "model/StringUtils.h"
#include "model/TextFile.h"
#include "phasespace/SourcePSF.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>

namespace voren {

namespace {

std::vector<std::string> Repeat(std::initializer_list<std::pair<int, const char*>> runs) {
    std::vector<std::string> v;
    for (const auto& [n, name] : runs)
        for (int i = 0; i < n; ++i) v.emplace_back(name);
    return v;
}

// Groups A, B and D share the first 22 positions.
std::vector<std::string> PhotonHead(int extraAir) {
    auto v = Repeat({{1, "Air.mat"}, {1, "Tungsten.mat"}, {6, "Air.mat"}, {1, "Water.mat"}, {1, "Air.mat"},
                     {2, "Tungsten.mat"}, {1, "Air.mat"}, {1, "Tungsten.mat"}, {1, "Air.mat"},
                     {1, "Tungsten.mat"}, {5, "Air.mat"}, {1, "Lead.mat"}});
    for (int i = 0; i < extraAir; ++i) v.emplace_back("Air.mat");
    return v;
}

std::vector<std::string> ElectronHead() {
    return Repeat({{1, "Water.mat"}, {1, "Tungsten.mat"}, {2, "Air.mat"}, {1, "Aluminum.mat"}, {2, "Air.mat"},
                   {1, "ZincAlloy.mat"}, {1, "Cerrobend.mat"}, {1, "Water.mat"}, {4, "Air.mat"},
                   {1, "Tungsten.mat"}, {2, "Air.mat"}});
}

std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

bool Fail(std::string* why, const char* text) {
    if (why) *why = text;
    return false;
}

// The header of a phase-space stem, whatever the letter case of its
// extension (the phase-space class writes ".IAEAheader").
bool HeaderExists(const std::string& stem) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path p(stem + ".IAEAheader");
    if (fs::is_regular_file(p, ec)) return true;
    const fs::path dir = p.parent_path().empty() ? fs::path(".") : p.parent_path();
    const std::string want = Lower(p.filename().string());
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (Lower(it->path().filename().string()) == want && it->is_regular_file(ec)) return true;
    return false;
}

} // namespace

std::optional<KXRHead> KXRHeadOf(int32_t id, int32_t opMode) {
    KXRHead h;
    if (id >= 3 && id <= 5) {
        h.group = 'A';
        h.materials = PhotonHead(0);
    } else if ((id == 6 || id == 7) && opMode == 2) {
        h.group = 'B';
        h.materials = PhotonHead(1);
    } else if ((id == 6 || id == 7) && opMode == 1) {
        h.group = 'C';
        h.materials = ElectronHead();
        h.absorber = 15;
    } else if (id == 8) {
        h.group = 'D';
        h.materials = PhotonHead(2);
    } else {
        return std::nullopt;
    }
    return h;
}

bool PreprocessorInputLines(const TMachine& linac, const std::vector<std::string>& voxelMaterials,
                            std::vector<std::string>& lines, std::string* why) {
    lines.clear();
    const auto head = KXRHeadOf(linac.Id, linac.OpMode);
    if (!head) return Fail(why, kxr::UnsupportedLinac);
    auto& L = lines;
    L.emplace_back("HEADER section:  Input file for PREKXR, 2001-04-23");
    L.emplace_back("File prefix Title (12 characters max):");
    L.emplace_back(kxr::FilePrefix);
    L.emplace_back("[Emin_ph,Emin,Emax] (eV): energy interval in which data is to be generated:");
    L.emplace_back(" 49.e3 199.e3 21.e6");
    L.emplace_back("Wcc & Wcb (eV), cutoffs energies for collision and bremsstrahlung respectively:");
    L.emplace_back(" 200.e3 50.e3");
    L.emplace_back("Step length parameters shigh(cm),slow(cm),ecross(eV):");
    L.emplace_back(linac.OpMode == 1 ? " 0.3  0.3   12.0e6" : " 0.5  0.5   5.0e6");
    L.emplace_back("No of materials in this file:");
    L.push_back(Format("%d", {static_cast<int64_t>(head->materials.size() + voxelMaterials.size())}));
    L.emplace_back("Names of materials:");
    L.insert(L.end(), head->materials.begin(), head->materials.end());
    L.insert(L.end(), voxelMaterials.begin(), voxelMaterials.end());
    L.emplace_back("");
    L.emplace_back("");
    L.emplace_back("*** End of file ***");
    return true;
}

bool ResolveKXRSource(const TProject& project, TSimParams& sP, KXRSource& source, std::string* why) {
    // Only a phase space the project file claims is the project's source.
    if (const ProjectPhaseSpace claimed = RunSourceOf(project); !claimed.Refusal.empty()) {
        constexpr std::string_view prefix = "Error: ";
        if (why)
            *why = claimed.Refusal.starts_with(prefix) ? claimed.Refusal.substr(prefix.size()) : claimed.Refusal;
        return false;
    }
    const std::string name = GetSourcePSFName(project, 0, false);
    const double count = SourcePSFHistories(project, name);
    if (!(count > 0)) {
        if (why) *why = "Unable to access the source phase space file: " + name;
        return false;
    }
    sP.sHist = std::min(sP.sHist, count);
    std::string folder, stem, ext;
    SplitFileName(name, folder, stem, ext);
    while (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
    if (folder.empty()) folder = project.Path;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    source.stem = folder + "/" + stem;
    source.histories = count;
    if (!HeaderExists(source.stem)) {
        if (why) *why = "Unable to find the source phase-space file: " + source.stem + ".IAEAheader";
        return false;
    }
    return true;
}

bool KXREngineInputLines(const TProject& project, const TSimParams& sP, const std::string& psfStem, bool coarse,
                         std::vector<std::string>& lines, std::string* why) {
    lines.clear();
    const TMachine& linac = project.Linac();
    const auto head = KXRHeadOf(linac.Id, linac.OpMode);
    if (!head) return Fail(why, kxr::UnsupportedLinacEngine);
    const bool electrons = linac.OpMode == 1;
    const TSimSetup& s3 = project.SimData.Setup(Segments::s3);
    const int32_t voxSplit = s3.Active && s3.Splitting.Active ? s3.Splitting.Times : 1;
    auto pair = [&](const char* key, std::string value) {
        lines.emplace_back(key);
        lines.push_back(std::move(value));
    };
    pair("No of histories:", Format(" %14.0f", {sP.sHist}));
    pair("Allotted time; use neg values to indicate CPU time (s):", " -900000030");
    pair("PSF filename (set to - for none):", psfStem);
    pair("Splitting factor:", " 1");
    pair("Euler angles (deg) to rotate position and direction vectors:", " 0.0 0.0 0.0");
    pair("Cartesian components of position shift (cm):", " 0.0 0.0 -100.00");
    pair("Scoring method (0: per-history mode, 1: batch mode)", " 0");
    pair("Number of batches", " 50");
    pair("Particle Type (-1 for e-, 0 for photons):", electrons ? " -1" : " 0");
    pair("Source energy (eV):", " 6.0e6");
    pair("Square source beam size; use 0 for pencil beam (cm):", " 20.0");
    pair("Source plane (cm):", " -100");
    pair("Source Polar interval [theta1, theta2](deg)(set both to 0 for planar source):", " 0.0 14.1");
    pair("Electron absorption energy (eV):", " 200.0e3");
    pair("Photon absorption energy (eV):", " 50.0e3");
    pair("Electron absorption energy in the linac (eV):",
         Format("%3.3f", {project.SimData.Setup(Segments::s1).Eabs[0] * 1000000.0}));
    pair("Prefix of all compatible files:", kxr::FilePrefix);
    pair("Zelgeoms geometry file (set to - for none):", kxr::ZelGeometry);
    pair("Dynamic geometry file (set to - for static geometry):", kxr::DynamicGeometry);
    pair("Transparent material in geometry:", Format(" %d", {linac.SimGeoData.TranspMat}));
    pair("Electron absorber material in geometry (set to 0 for no absorber):", Format(" %d", {head->absorber}));
    pair("Transform detector material number (set to 0 for no transform):",
         Format("%d", {linac.SimGeoData.TransfMat}));
    pair("Number of materials in zelgeoms geometry:",
         Format(" %d", {static_cast<int64_t>(head->materials.size())}));
    pair("Euler angles (deg) to rotate position and direction vectors:", "0.0 0.0 0.0");
    pair("Cartesian components of position shift (cm):", " 0.0 0.0 0.0");
    pair("Geometry file to use:", project.Id + (coarse ? ".vxh" : ".vox"));
    pair("Splitting factor in the voxelized geometry:", Format("%d", {voxSplit}));
    pair("Sub-EABS simulation parameters (density,stopping-power):", "0.1  50e6");
    pair("Rectangular Region of Interest (initial and final values for {x,y,z} in cm):",
         " 0.0 5000.0   0.0 5000.0   0.00 5000.00");
    pair("Random seeds [set both to 0 for default]:", Format(" %d  %d", {sP.s1, sP.s2}));
    return true;
}

std::optional<KXRProgress> ParseProgressLine(std::string_view line, int32_t cpTotal, double sHist) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    const sList w = SplitWords(line);
    if (w.size() < 5) return std::nullopt;
    KXRProgress p;
    double hist = 0;
    if (!ParseInt(w[0], p.cp) || !ParseDouble(w[3], hist)) return std::nullopt;
    p.cpText = w[0] + "/" + Format("%d", {cpTotal});
    p.elapsed = w[2];
    p.histories = w[3];
    double unc = 0;
    p.uncertainty = ParseDouble(w[4], unc) && unc > 0 ? w[4] : std::string("-");
    const int64_t pct = sHist > 0 ? Round(hist * 100.0 / sHist) : 0;
    p.percent = static_cast<int32_t>(std::clamp<int64_t>(pct, -1000000000, 1000000000));
    return p;
}

std::optional<int64_t> GeometryVoxels(const std::filesystem::path& file) {
    // Only the start is read (the voxels follow the header), by the rules of
    // every text file: lines end with LF, CR LF or CR.
    constexpr std::size_t kHeadBytes = 64 * 1024;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string head(kHeadBytes, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(in.gcount()));
    // A last line read is whole when the file ends there or its line end was read.
    const bool lastWhole = head.size() < kHeadBytes || head.back() == '\n' || head.back() == '\r';
    const std::vector<std::string> lines = SplitTextLines(head);
    if (lines.size() < 6 || (lines.size() == 6 && !lastWhole)) return std::nullopt;
    const sList w = SplitWords(lines[5]);
    int32_t n[3];
    if (w.size() != 3) return std::nullopt;
    for (int i = 0; i < 3; ++i)
        if (!ParseInt(w[i], n[i]) || n[i] <= 0) return std::nullopt;
    // Counts whose grid (16 bytes a dose voxel) leaves 64 bits are no grid.
    int64_t voxels = 0, bytes = 0;
    if (__builtin_mul_overflow(int64_t{n[0]}, int64_t{n[1]}, &voxels) ||
        __builtin_mul_overflow(voxels, int64_t{n[2]}, &voxels) ||
        __builtin_mul_overflow(voxels, int64_t{16}, &bytes))
        return std::nullopt;
    return voxels;
}

bool KXRDoseComplete(const std::filesystem::path& geometry, const std::filesystem::path& doseFile) {
    const auto n = GeometryVoxels(geometry);
    std::error_code ec;
    const auto size = std::filesystem::file_size(doseFile, ec);
    return n && !ec && size == static_cast<uintmax_t>(*n * 16);
}

} // namespace voren
