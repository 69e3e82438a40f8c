// The DRR of plastimatch's synthetic lung phantom against plastimatch's own
// DRR of the same CT numbers on the same detector: the line integrals must
// agree up to a scale (plastimatch integrates in mm).
#include "dose/DRR.h"

#include "dose/CTVolume.h"
#include "model/Format.h"
#include "model/StringUtils.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

using namespace voren;
namespace fs = std::filesystem;

namespace {

// Runs a program found on the PATH with its output discarded; its exit status, or -1 when it cannot start.
int RunProgram(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Mha {
    std::string header;
    double offset[3] = {}, spacing[3] = {};
    int dim[3] = {};
    std::vector<float> data;
};

// A MetaImage of 32-bit floats with its data in the same file.
bool ReadMha(const fs::path& file, Mha& m) {
    const std::string bytes = vtest::readFile(file);
    const std::string tag = "ElementDataFile = LOCAL\n";
    const auto end = bytes.find(tag);
    if (end == std::string::npos) return false;
    m.header = bytes.substr(0, end + tag.size());
    bool isFloat = false;
    for (const std::string& line : SplitByChar(bytes.substr(0, end), '\n')) {
        const auto eq = line.find(" = ");
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq);
        const auto values = SplitWords(line.substr(eq + 3));
        for (int a = 0; a < 3 && a < int(values.size()); ++a) {
            if (key == "Offset") ParseDouble(values[size_t(a)], m.offset[a]);
            if (key == "ElementSpacing") ParseDouble(values[size_t(a)], m.spacing[a]);
            if (key == "DimSize") ParseInt(values[size_t(a)], m.dim[a]);
        }
        if (key == "ElementType") isFloat = line.substr(eq + 3) == "MET_FLOAT";
    }
    const size_t n = size_t(m.dim[0]) * size_t(m.dim[1]) * size_t(m.dim[2]);
    if (!isFloat || n == 0 || bytes.size() - m.header.size() != n * 4) return false;
    m.data.resize(n);
    std::memcpy(m.data.data(), bytes.data() + m.header.size(), n * 4);
    return true;
}

double Pearson(const std::vector<double>& a, const std::vector<double>& b) {
    const double n = double(a.size());
    double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        sa += a[i], sb += b[i], saa += a[i] * a[i], sbb += b[i] * b[i], sab += a[i] * b[i];
    }
    return (sab - sa * sb / n) / std::sqrt((saa - sa * sa / n) * (sbb - sb * sb / n));
}

} // namespace

TEST(DRRAgainstPlastimatch, LungPhantom) {
    vtest::TempDir dir;
    const fs::path lung = dir / "lung.mha", ctn = dir / "ctn.mha";
    if (RunProgram({"plastimatch", "synth", "--pattern", "lung", "--output", lung.string(), "--dim",
                    "80 80 60", "--volume-size", "400 400 300"}) != 0)
        GTEST_SKIP() << "plastimatch is not installed";
    Mha m;
    ASSERT_TRUE(ReadMha(lung, m));

    // Our CT: CT numbers (HU + 1000) on the phantom's grid, in cm, with four
    // planes of air (CT number 0) added at both z ends: plastimatch's volume
    // ends at the outer voxel centres, ours at the outer voxel faces, and air
    // there makes the two the same.
    const int pad = 4;
    const int nx = m.dim[0], ny = m.dim[1], nz = m.dim[2] + 2 * pad;
    using B = TVolume::Bounds;
    double lo[3], hi[3];
    for (int a = 0; a < 3; ++a) {
        lo[a] = (m.offset[a] - m.spacing[a] / 2) / 10 - (a == 2 ? pad * m.spacing[a] / 10 : 0);
        hi[a] = lo[a] + (a == 2 ? nz : m.dim[a]) * m.spacing[a] / 10;
    }
    TCTVolume ct("", "lung", B{lo[0], hi[0], lo[1], hi[1], lo[2], hi[2]}, nx, ny, nz, lbCT, 0,
                 TCTVolume::Margin::None);
    ASSERT_EQ(ct.VoxelCount(), int64_t(nx) * ny * nz);
    const size_t plane = size_t(nx) * size_t(ny);
    for (size_t i = 0; i < m.data.size(); ++i)
        ct.ct()[i + pad * plane] = int16_t(std::lround(m.data[i] + 1000));
    // plastimatch integrates the same numbers ("-P none": no conversion).
    {
        std::vector<float> numbers(size_t(ct.VoxelCount()));
        for (size_t i = 0; i < numbers.size(); ++i) numbers[i] = ct.ct()[i];
        std::string header = m.header;
        const auto replace = [&](const std::string& from, const std::string& to) {
            const auto at = header.find(from);
            ASSERT_NE(at, std::string::npos) << from;
            header.replace(at, from.size(), to);
        };
        replace(Format("DimSize = %d %d %d", {m.dim[0], m.dim[1], m.dim[2]}),
                Format("DimSize = %d %d %d", {nx, ny, nz}));
        const auto off = header.find("Offset = ");
        ASSERT_NE(off, std::string::npos);
        header.replace(
            off, header.find('\n', off) - off,
            Format("Offset = %.6f %.6f %.6f", {m.offset[0], m.offset[1], m.offset[2] - pad * m.spacing[2]}));
        std::ofstream out(ctn, std::ios::binary);
        out << header;
        out.write(reinterpret_cast<const char*>(numbers.data()), std::streamsize(numbers.size() * 4));
    }

    // The isocentre at the centre of the phantom, which is the origin of its frame.
    const T3DFPoint iso{-lo[0], -lo[1], -lo[2]};
    std::unique_ptr<TSlice> image;
    std::unique_ptr<TStrucSlice> none;
    ASSERT_EQ(ComputeDRR(ct, nullptr, iso, 100, {}, DRRTemplate(dtpNone), image, none),
              ProcessResult::Completed);
    ASSERT_TRUE(image);
    const int W = image->Wdt, H = image->Hgt;

    // Our line integral per pixel, kept for the rays with a long path through the phantom.
    std::vector<double> sums(size_t(image->PixelCount()));
    double maxSum = 0;
    for (size_t i = 0; i < sums.size(); ++i)
        maxSum = std::max(maxSum, sums[i] = -std::log(1 - image->dose()[i] / 1e4));

    // The same detector for plastimatch: 150 cm from the source, beam along +z,
    // rows along y, pixel (c, r) centred where our pixel (c, r) looks. Its
    // uniform algorithm samples like ours; the exact one sums whole voxels
    // without interpolation and so differs at sharp edges.
    struct Algorithm {
        const char* name;
        double minR, maxRatioSpread;
    };
    for (const Algorithm alg : {Algorithm{"uniform", 0.999, 0.002}, Algorithm{"exact", 0.995, 0.01}}) {
        const fs::path prefix = dir / alg.name;
        ASSERT_EQ(
            RunProgram({"plastimatch", "drr",
                        "-i",          alg.name,
                        "-P",          "none",
                        "-t",          "raw",
                        "-O",          prefix.string(),
                        "-r",          Format("%d %d", {H, W}),
                        "-z",          Format("%.6f %.6f", {H * image->hRes * 10, W * image->wRes * 10}),
                        "-c",          Format("%d %d", {H / 2, W / 2}),
                        "--nrm",       "0 0 -1",
                        "--vup",       "0 1 0",
                        "-o",          "0 0 0",
                        ctn.string()}),
            0);
        const std::string raw = vtest::readFile(prefix.string() + "0000.raw");
        ASSERT_EQ(raw.size(), size_t(W) * size_t(H) * 4);
        std::vector<float> pm(size_t(W) * size_t(H));
        std::memcpy(pm.data(), raw.data(), raw.size());
        std::vector<double> ours, theirs;
        for (size_t i = 0; i < sums.size(); ++i) {
            if (sums[i] < 0.3 * maxSum) continue;
            ours.push_back(sums[i]);
            theirs.push_back(pm[i]);
        }
        ASSERT_GT(ours.size(), size_t(W * H / 4));
        const double r = Pearson(ours, theirs);
        std::printf("plastimatch drr -i %s: Pearson r over %zu pixels %.6f\n", alg.name, ours.size(), r);
        EXPECT_GT(r, alg.minR) << alg.name;
        // The scale: ours 0.1278 / 1000 per CT number and cm; plastimatch's
        // sum of the values comes out per cm as well.
        double ratio = 0;
        for (size_t i = 0; i < ours.size(); ++i) ratio += theirs[i] / ours[i];
        ratio /= double(ours.size());
        EXPECT_NEAR(ratio * 0.1278 / 1000, 1.0, alg.maxRatioSpread) << alg.name;
    }
}
