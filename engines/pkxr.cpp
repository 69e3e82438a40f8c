// Stand-in for the fast KXR dose engine pKXR (not physics).
// Started in the simulation folder with "KXR.in" on standard input; checks it
// strictly with every file it names (the source phase space, the 13 data
// files, the dynamic geometry, the voxel geometry), then runs on the engine
// clock: "KXRinit.out" after the initialisation, "KXRprogress.dat" every
// engine second, "KXRDoseDistrib-binary.dat" at the end (N pairs of
// little-endian doubles, dose and uncertainty, x fastest), a summary on
// standard output (with the fault "chatty" between chatter, half of it after
// the initialisation and half after the summary). Exit codes: 0 done, 2 bad
// input or a missing file, 3 write error. SIGTERM ends it at once.
#include "engines/common/Beam.h"
#include "engines/common/DynSeq.h"
#include "engines/common/Files.h"
#include "engines/common/Knobs.h"
#include "engines/common/Kxr.h"
#include "engines/common/Names.h"
#include "engines/common/Rng.h"
#include "engines/common/Text.h"
#include "engines/common/Voxels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <filesystem>

using namespace standin;
namespace fs = std::filesystem;

namespace {

[[noreturn]] void badInput(const std::string& why) {
    outLine("Error: " + why);
    std::exit(2);
}

[[noreturn]] void writeError(const std::string& file) {
    outLine("Error: cannot write " + file);
    std::exit(3);
}

std::string need(const fs::path& p) {
    const fs::path dir = p.parent_path().empty() ? fs::path(".") : p.parent_path();
    auto found = findNoCase(dir, p.filename().string());
    if (!found) badInput("file not found: " + p.string());
    auto text = readFile(*found);
    if (!text) badInput("cannot read: " + p.string());
    return *text;
}

// Average uncertainty (%) after n histories.
double uncertaintyAfter(double n) {
    return n > 0 ? 50.0 / std::sqrt(n) : 0.0;
}

void putDouble(std::string& out, double v) {
    uint64_t u;
    std::memcpy(&u, &v, 8);
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((u >> (8 * i)) & 0xff));
}

} // namespace

int main() {
    const Knobs knobs = Knobs::fromEnvironment();
    outLine("pKXR (stand-in fast dose engine, not physics)");
    if (knobs.reportFds) printOpenDescriptors();

    KxrInput in;
    try {
        in = parseKxrIn(splitLines(readStdin()));
    } catch (const std::exception& e) {
        badInput(std::string("KXR.in: ") + e.what());
    }
    // Everything the input names.
    need(in.psf + names::IaeaHeaderExt);
    need(in.psf + names::IaeaPhspExt);
    for (const char* ext : kxr::DataExtensions) need(in.prefix + ext);
    need(in.zelGeometry);
    DynamicSequence seq;
    VoxelGrid grid;
    try {
        seq = parseDynSQIn(splitLines(need(in.dynamicGeometry)));
        if (in.geometry.size() > 4 && iequals(in.geometry.substr(in.geometry.size() - 4), ".vxh"))
            grid = parseVxh(need(in.geometry), need("Material.bin"), need("Density.bin"));
        else
            grid = parseVox(need(in.geometry));
    } catch (const std::exception& e) {
        badInput(e.what());
    }
    if (seq.points.empty()) badInput("no control points in " + in.dynamicGeometry);
    outLine("Geometry: " + in.geometry + " " + itos(grid.nx) + " x " + itos(grid.ny) + " x " + itos(grid.nz));
    outLine("Control points: " + itos(static_cast<int64_t>(seq.points.size())));

    BeamQuality q;
    q.electrons = in.electrons;
    q.energyMeV = std::max(1, seq.energyCode);
    const std::vector<double> dose = computeDose(grid, seq, q, nullptr);
    double doseMax = 0;
    for (double d : dose) doseMax = std::max(doseMax, d);

    sleepSeconds(knobs.initSeconds * knobs.timeScale);
    if (!writeAtomic(kxr::InitOut, "Initialization finished\n")) writeError(kxr::InitOut);
    outLine("Initialization finished");
    if (knobs.has("chatty")) chatter(knobs.chatterBytes / 2);
    if (knobs.has("pkxr_hang")) hangForever();

    const double limit = std::abs(in.timeLimit);
    const double target = knobs.has("pkxr_partial_cp") ? std::floor(in.histories / 2) : in.histories;
    const int total = static_cast<int>(seq.points.size());
    double t = 0, n = 0;
    const EngineClock clock(knobs.timeScale);
    auto progress = [&] {
        const int cp = knobs.has("pkxr_partial_cp")
                           ? std::max(1, total - 1)
                           : std::min(total, 1 + static_cast<int>(std::floor(n / in.histories * total)));
        const std::string line = knobs.has("pkxr_progress_unreadable")
                                     ? "progress ? ? ? ?\n"
                                     : itos(cp) + " 0 " + fixed(t, 1) + " " + itos(static_cast<int64_t>(n)) + " " +
                                           fixed(uncertaintyAfter(n), 2) + "\n";
        if (!writeAtomic(kxr::ProgressFile, line)) writeError(kxr::ProgressFile);
    };
    progress();
    while (n < target && t < limit) {
        double next = std::floor(t + 1e-9) + 1.0;
        next = std::min({next, limit, t + (target - n) / knobs.speed});
        if (next <= t) next = t + 1e-6;
        clock.waitUntil(next);
        t = next;
        n = std::min(target, std::floor(knobs.speed * t + 1e-6));
        progress();
    }

    if (!knobs.has("pkxr_no_dose")) {
        Rng noise(in.seed1 > 0 ? in.seed1 : 1, in.seed2 > 0 ? in.seed2 : 1);
        std::string out;
        out.reserve(dose.size() * 16);
        for (double d0 : dose) {
            double d = 0, u = 0;
            if (n > 0 && d0 > 0) {
                const double f = std::max(d0 / doseMax, 0.01);
                const double sigma = 0.5 / std::sqrt(n * f);
                d = std::max(0.0, d0 * (1.0 + std::clamp(noise.normal(), -4.0, 4.0) * sigma));
                u = 2.0 * d0 * sigma;
            }
            putDouble(out, d);
            putDouble(out, u);
        }
        if (knobs.has("pkxr_short_dose")) out.resize(out.size() / 2);
        if (!writeAtomic(kxr::DoseFile, out)) writeError(kxr::DoseFile);
    }
    outLine("Histories simulated: " + itos(static_cast<int64_t>(n)));
    outLine("CPU time (s): " + fixed(t, 2));
    outLine("Average uncertainty (%): " + fixed(uncertaintyAfter(n), 2));
    outLine("pKXR finished");
    if (knobs.has("chatty")) chatter(knobs.chatterBytes - std::floor(knobs.chatterBytes / 2));
    return 0;
}
