#pragma once
// Hand-written engine inputs, laid out line by line as the program writes them.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace etest {

struct Field {
    double weight = 1.0;
    double jaws[4] = {-5, 5, -5, 5};
    double iso[3] = {5, 5, 5};
    double rot[3] = {360, 360, 360};
    int mlcCode = 0;
    int leaves = 0;
    std::vector<double> bankB, bankA; // as they stand in the file
    int applicator = 0;
};

struct DynaOptions {
    std::string geometryPath; // an existing folder
    int linacModel = 6;
    bool electrons = false;
    int energyCode = 6;
    double phantom[3] = {10, 10, 10};
    int transformMaterial = 0;
    int splitting = 1;
    std::string shift = "-100.0";
    std::vector<Field> fields = {Field{}};
};

std::string dynaSQ(const DynaOptions& o);

struct LinvexOptions {
    double histories = 1000;
    double timeLimit = 1e6;
    double refresh = 5;
    int64_t seed1 = 1, seed2 = 1;
    bool psfSource = false; // phase-space source instead of the box source
    std::string sourceStem = "source";
    double energyEv = 6e6;
    bool dose = true; // voxel dose tally, else the phase-space tally
    double requestedUncertainty = 0;
    bool printCoordinates = false;
    std::string tallyStem = "tally";
    std::vector<std::string> materialFiles = {"Air.mat", "Water.mat", "Bone.mat"};
    std::string voxName = "proj.vox";
    std::string dynSeqName = "dynSQ.in";
};

std::string linvexIn(const LinvexOptions& o);

// A ".vox" file (CR LF) of nx*ny*nz voxels; water (material 2, density 1.0)
// with a denser slab (material 3, 1.8) in the planes z >= boneFromZ.
std::string voxFile(int nx, int ny, int nz, double size, int boneFromZ = 1 << 30);

// Everything a process folder holds before the engine starts: the material
// files, the voxel file, "dynaSQ.dat" and "Linvex.in".
void writeProcessFolder(const std::filesystem::path& dir, const DynaOptions& d, const LinvexOptions& l,
                        const std::string& vox);

// Line after the first line equal to `key` (whole line), or "" when missing.
std::string valueAfter(const std::string& text, const std::string& key, int offset = 1);

// Reference combined generator: seeds after n steps, computed step by step in
// blocks (independent of the engines' modular exponentiation).
void referenceSeeds(int64_t s1, int64_t s2, uint64_t steps, int64_t& out1, int64_t& out2);

} // namespace etest
