#include "dose/GammaPoints.h"

#include "dose/Gamma.h"
#include "model/FileUtils.h"
#include "model/Format.h"
#include "model/StringUtils.h"
#include "model/TextFile.h"
#include "model/UiServices.h"

#include <algorithm>
#include <cmath>

namespace voren {

int32_t ReadGammaPointFile(const std::filesystem::path& file, arbdose& points) {
    points.vox.clear();
    points.dose.clear();
    std::vector<std::string> lines;
    if (!ReadTextLines(file, lines)) {
        ReportToUser(koError, "Error: Cannot open the file" + file.string());
        points.np = -1;
        return -1;
    }
    bool bad = false;
    for (const auto& line : lines) {
        if (line.find('#') != std::string::npos || IsBlankLine(line)) continue;
        const auto w = SplitWords(line);
        // A line with fewer than five fields ends the list; it is not a point.
        if (w.size() < 5) {
            if (points.vox.empty()) bad = true;
            break;
        }
        voxpos p;
        double d = 0;
        if (!ParseInt(w[0], p.lab) || !ParseDouble(w[1], p.vi) || !ParseDouble(w[2], p.vk) ||
            !ParseDouble(w[3], p.vj) || !ParseDouble(w[4], d)) {
            bad = true;
            continue;
        }
        points.vox.push_back(p);
        points.dose.push_back(d);
    }
    if (bad) {
        ReportToUser(koError, "Error: The file format is not correct");
        points.vox.clear();
        points.dose.clear();
        points.np = -1;
        return -1;
    }
    points.np = static_cast<int32_t>(points.vox.size());
    return points.np;
}

namespace {
// Visits every sample of the search around p: the point itself, then the 26
// shell points of each radius up to the first radius at or above 1.2 * dta.
template <class F> void ForEachSample(double x, double y, double z, double step, double maxd, F&& f) {
    f(x, y, z, 0.0);
    if (!(step > 0)) return;
    for (int s = 1;; ++s) {
        const double r = s * step;
        for (const ShellDirection& d : GammaShellDirections()) {
            const int m = std::abs(d.dx) + std::abs(d.dy) + std::abs(d.dz);
            f(x + d.dx * r, y + d.dy * r, z + d.dz * r, r * r * m);
        }
        if (r >= maxd) break;
    }
}
} // namespace

void ComputePointGamma(const TDosVolume& dose, double dta, double dosedif, const arbdose& points,
                       multresults& results) {
    const size_t n = points.vox.size();
    results.ave.assign(n, 0);
    results.sigma.assign(n, 0);
    results.gindex.assign(n, kUnjudgedGamma);
    results.np = static_cast<int32_t>(n);
    results.dta = dta;
    results.dosedif = dosedif;
    results.gpr = 0;
    if (n == 0) return;
    if (!(dta > 0) || !(dosedif > 0)) {
        ReportToUser(koError, "Error: The gamma criteria must be greater than 0");
        return;
    }
    const double iD2 = 1.0 / (dta * dta);
    const double maxd = 1.2 * dta;
    const double step = std::min({dose.resX, dose.resY, dose.resZ, dta}) / 5.0;
    int32_t passed = 0, unjudged = 0;
    for (size_t i = 0; i < n; ++i) {
        const voxpos& v = points.vox[i];
        const double ref = points.dose[i];
        const double x = dose.xMin + v.vi * dose.resX, y = dose.yMin + v.vj * dose.resY,
                     z = dose.zMin + v.vk * dose.resZ;
        double minG2 = 100, sum = 0;
        int64_t count = 0;
        ForEachSample(x, y, z, step, maxd, [&](double qx, double qy, double qz, double r2) {
            bool out = false;
            const double e = dose.getValueAtPoint(qx, qy, qz, out);
            if (out) return;
            sum += e;
            ++count;
            if (ref != 0) {
                const double dd = (ref - e) * 100.0 / (ref * dosedif);
                minG2 = std::min(minG2, dd * dd + r2 * iD2);
            }
        });
        if (count == 0 || ref == 0) {
            ++unjudged; // no local criterion or no sample: gamma 10, mean and spread 0
            CheckMacroAbort(true);
            continue;
        }
        const double ave = sum / count;
        double dev = 0;
        ForEachSample(x, y, z, step, maxd, [&](double qx, double qy, double qz, double) {
            bool out = false;
            const double e = dose.getValueAtPoint(qx, qy, qz, out);
            if (!out) dev += (e - ave) * (e - ave);
        });
        results.ave[i] = ave;
        results.sigma[i] = std::sqrt(dev / count);
        results.gindex[i] = std::sqrt(minG2);
        if (results.gindex[i] < 1.05) ++passed;
        CheckMacroAbort(true);
    }
    results.gpr = 100.0 * passed / static_cast<double>(n);
    if (unjudged > 0)
        ReportToUser(koWarning,
                     Format("Warning: %d point(s) with a reference dose of 0 or outside the dose were counted as failed",
                            {unjudged}));
}

void GammaAtPoints(const std::filesystem::path& file, const TDosVolume* dose, double dta, double dosedif,
                   arbdose& points, multresults& results) {
    if (!dose) return;
    points = arbdose{};
    if (ReadGammaPointFile(file, points) < 1) return;
    points.filename = file.string();
    ComputePointGamma(*dose, dta, dosedif, points, results);
}

std::filesystem::path GammaResultsFileName(const std::filesystem::path& pointFile) {
    std::filesystem::path p = pointFile;
    p.replace_extension();
    p += "-gamma.dat";
    return p;
}

bool SaveGammaPointResults(const std::filesystem::path& pointFile, const std::string& doseFile,
                           const std::string& projectId, const arbdose& points, const multresults& results) {
    std::vector<std::string> l;
    l.push_back(Format("# VOREN version %s", {GetExeVersionString()}));
    l.push_back("# Dose comparison by gamma analysis");
    l.push_back("# Input file: " + pointFile.string());
    l.push_back("# Dose distribution file: " + doseFile);
    l.push_back("# Project: " + projectId);
    l.push_back(Format("# Criteria for gamma index (dose [%%], DTA [cm]): (%3.2f,%3.2f)",
                       {results.dosedif, results.dta}));
    l.push_back(Format("# Number of inspected dose points: %d", {points.np}));
    l.push_back(Format("# Gamma pass rate %3.2f%% ", {results.gpr}));
    l.push_back("# ----------------------------------------------------------------------------");
    l.push_back("#      \t       \t       \t       \tReference\tAverage\t         \tGamma");
    l.push_back("# label\tvoxel-x\tvoxel-y\tvoxel-z\tdose[Gy]\tdose[Gy]\tstd[Gy]\tindex");
    l.push_back("# -----------------------------------------------------------------------------");
    const size_t n = std::min({points.vox.size(), points.dose.size(), results.gindex.size()});
    for (size_t i = 0; i < n; ++i) {
        const voxpos& v = points.vox[i];
        l.push_back(Format("%d %s %8.1f %s %5.1f %s %5.1f %s %5.2f %s %8.2f %s %7.2f %s %3.1f",
                           {v.lab, "\t", v.vi, "\t", v.vj, "\t", v.vk, "\t", points.dose[i], "\t",
                            results.ave[i], "\t", results.sigma[i], "\t", results.gindex[i]}));
    }
    const auto out = GammaResultsFileName(pointFile);
    std::string err;
    if (!SaveTextLines(out, l, LineEnd::LF, &err)) {
        ReportToUser(koError, "Error: " + err);
        return false;
    }
    ReportToUser(koText, "Results of gamma analysis were saved in the file: " + out.string());
    return true;
}

} // namespace voren
