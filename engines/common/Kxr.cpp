#include "engines/common/Kxr.h"

#include "engines/common/DynSeq.h"
#include "engines/common/Text.h"

#include <cmath>

namespace standin {

namespace {

std::string at(std::size_t i) {
    return " (line " + itos(static_cast<int64_t>(i + 1)) + ")";
}

void expect(const std::vector<std::string>& L, std::size_t i, std::string_view text) {
    if (i >= L.size()) throw InputError("file ends before \"" + std::string(text) + "\"" + at(i));
    if (trimRight(L[i]) != text) throw InputError("expected \"" + std::string(text) + "\"" + at(i));
}

std::vector<double> numbers(const std::vector<std::string>& L, std::size_t i, std::size_t n) {
    if (i >= L.size()) throw InputError("file ends early" + at(i));
    const auto w = splitWords(L[i]);
    if (w.size() != n) throw InputError("expected " + itos(static_cast<int64_t>(n)) + " numbers" + at(i));
    std::vector<double> v;
    for (auto s : w) {
        auto d = parseDouble(s);
        if (!d) throw InputError("not a number: \"" + std::string(s) + "\"" + at(i));
        v.push_back(*d);
    }
    return v;
}

int64_t integer(const std::vector<std::string>& L, std::size_t i) {
    if (i >= L.size()) throw InputError("file ends early" + at(i));
    auto v = parseInt(trim(L[i]));
    if (!v) throw InputError("not an integer: \"" + L[i] + "\"" + at(i));
    return *v;
}

std::string word(const std::vector<std::string>& L, std::size_t i) {
    if (i >= L.size()) throw InputError("file ends early" + at(i));
    const auto t = trim(L[i]);
    if (t.empty()) throw InputError("empty value" + at(i));
    return std::string(t);
}

} // namespace

PreKxrInput parsePreKxrIn(const std::vector<std::string>& L) {
    PreKxrInput in;
    expect(L, 0, "HEADER section:  Input file for PREKXR, 2001-04-23");
    expect(L, 1, "File prefix Title (12 characters max):");
    in.prefix = word(L, 2);
    if (in.prefix.size() > kxr::MaxPrefix || splitWords(in.prefix).size() != 1)
        throw InputError("file prefix longer than 12 characters or with blanks" + at(2));
    expect(L, 3, "[Emin_ph,Emin,Emax] (eV): energy interval in which data is to be generated:");
    const auto e = numbers(L, 4, 3);
    if (!(e[0] > 0 && e[1] > 0 && e[2] > e[1])) throw InputError("bad energy interval" + at(4));
    expect(L, 5, "Wcc & Wcb (eV), cutoffs energies for collision and bremsstrahlung respectively:");
    numbers(L, 6, 2);
    expect(L, 7, "Step length parameters shigh(cm),slow(cm),ecross(eV):");
    numbers(L, 8, 3);
    expect(L, 9, "No of materials in this file:");
    const int64_t n = integer(L, 10);
    if (n < 1 || n > 200) throw InputError("bad material count" + at(10));
    expect(L, 11, "Names of materials:");
    std::size_t i = 12;
    for (int64_t k = 0; k < n; ++k, ++i) {
        const std::string m = word(L, i);
        if (splitWords(m).size() != 1) throw InputError("material file name with blanks" + at(i));
        in.materials.push_back(m);
    }
    for (; i < L.size() && trim(L[i]).empty(); ++i) {
    }
    expect(L, i, "*** End of file ***");
    return in;
}

KxrInput parseKxrIn(const std::vector<std::string>& L) {
    KxrInput in;
    std::size_t i = 0;
    auto key = [&](std::string_view k) {
        expect(L, i, k);
        return ++i;
    };
    auto next = [&] { return i++; };
    key("No of histories:");
    in.histories = numbers(L, next(), 1)[0];
    if (!(in.histories >= 1) || in.histories != std::floor(in.histories))
        throw InputError("bad history count" + at(i - 1));
    key("Allotted time; use neg values to indicate CPU time (s):");
    in.timeLimit = numbers(L, next(), 1)[0];
    key("PSF filename (set to - for none):");
    in.psf = word(L, next());
    key("Splitting factor:");
    if (integer(L, next()) < 1) throw InputError("bad splitting factor" + at(i - 1));
    key("Euler angles (deg) to rotate position and direction vectors:");
    numbers(L, next(), 3);
    key("Cartesian components of position shift (cm):");
    numbers(L, next(), 3);
    key("Scoring method (0: per-history mode, 1: batch mode)");
    integer(L, next());
    key("Number of batches");
    integer(L, next());
    key("Particle Type (-1 for e-, 0 for photons):");
    const int64_t type = integer(L, next());
    if (type != -1 && type != 0) throw InputError("bad particle type" + at(i - 1));
    in.electrons = type == -1;
    key("Source energy (eV):");
    numbers(L, next(), 1);
    key("Square source beam size; use 0 for pencil beam (cm):");
    numbers(L, next(), 1);
    key("Source plane (cm):");
    numbers(L, next(), 1);
    key("Source Polar interval [theta1, theta2](deg)(set both to 0 for planar source):");
    numbers(L, next(), 2);
    key("Electron absorption energy (eV):");
    numbers(L, next(), 1);
    key("Photon absorption energy (eV):");
    numbers(L, next(), 1);
    key("Electron absorption energy in the linac (eV):");
    in.eabsLinac = numbers(L, next(), 1)[0];
    key("Prefix of all compatible files:");
    in.prefix = word(L, next());
    if (in.prefix.size() > kxr::MaxPrefix) throw InputError("prefix longer than 12 characters" + at(i - 1));
    key("Zelgeoms geometry file (set to - for none):");
    in.zelGeometry = word(L, next());
    key("Dynamic geometry file (set to - for static geometry):");
    in.dynamicGeometry = word(L, next());
    key("Transparent material in geometry:");
    in.transparent = static_cast<int>(integer(L, next()));
    key("Electron absorber material in geometry (set to 0 for no absorber):");
    in.absorber = static_cast<int>(integer(L, next()));
    key("Transform detector material number (set to 0 for no transform):");
    in.transform = static_cast<int>(integer(L, next()));
    key("Number of materials in zelgeoms geometry:");
    in.headMaterials = static_cast<int>(integer(L, next()));
    if (in.headMaterials < 1 || in.headMaterials > 100) throw InputError("bad head material count" + at(i - 1));
    key("Euler angles (deg) to rotate position and direction vectors:");
    numbers(L, next(), 3);
    key("Cartesian components of position shift (cm):");
    numbers(L, next(), 3);
    key("Geometry file to use:");
    in.geometry = word(L, next());
    key("Splitting factor in the voxelized geometry:");
    in.voxelSplitting = static_cast<int>(integer(L, next()));
    if (in.voxelSplitting < 1) throw InputError("bad voxel splitting factor" + at(i - 1));
    key("Sub-EABS simulation parameters (density,stopping-power):");
    numbers(L, next(), 2);
    key("Rectangular Region of Interest (initial and final values for {x,y,z} in cm):");
    numbers(L, next(), 6);
    key("Random seeds [set both to 0 for default]:");
    const auto s = numbers(L, next(), 2);
    in.seed1 = static_cast<int64_t>(s[0]);
    in.seed2 = static_cast<int64_t>(s[1]);
    for (; i < L.size(); ++i)
        if (!trim(L[i]).empty()) throw InputError("unexpected text after the seeds" + at(i));
    return in;
}

} // namespace standin
