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

// An asymmetric phantom on non-square voxels (hence a non-square detector of
// non-square pixels), at gantry 0 and turned by the gantry and the table:
// plastimatch's picture must match ours pixel for pixel after the mapping of
// the two conventions, and must not match it mirrored.
//
// Orientation mapping. Ours: pixel (c, r) is element c + r * W; column c looks
// along the beam frame's first axis u = R (1, 0, 0), row r along its second
// v = R (0, 1, 0), the beam runs along w = R (0, 0, 1), and pixel (c, r) looks
// at (c - W/2) pw along u and (r - H/2) ph along v at the detector. plastimatch
// is given the detector normal "--nrm" = -w (towards the source), "--vup" = v,
// and the detector's pixels "-r", size "-z" and centre "-c" as columns first,
// then rows (W H; W pw, H ph in mm; W/2, H/2): its raw picture has H lines of
// W values. It then holds our pixel (c, r) at element (W - c) + (H - r) * W:
// the picture turned by half a turn (its columns run along -u, its rows from
// the top, +v, downwards), both indices counted from the far end.
TEST(DRRAgainstPlastimatch, AsymmetricPhantomOrientation) {
    vtest::TempDir dir;
    const int nx = 60, ny = 70, nz = 80;
    const double rx = 0.5, ry = 0.4, rz = 0.3;
    using B = TVolume::Bounds;
    const double lo[3] = {-nx * rx / 2, -ny * ry / 2, -nz * rz / 2};
    TCTVolume ct("", "asym", B{lo[0], -lo[0], lo[1], -lo[1], lo[2], -lo[2]}, nx, ny, nz, lbCT, 0,
                 TCTVolume::Margin::None);
    // Water cylinder along z, a bone block at +x +y +z, a lung block at -x -y and
    // a small bone rod at -x +y, nothing within two voxels of the faces.
    for (int k = 0; k < nz; ++k)
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i) {
                const double x = lo[0] + (i + 0.5) * rx, y = lo[1] + (j + 0.5) * ry, z = lo[2] + (k + 0.5) * rz;
                int v = 0;
                if (x * x / 144 + y * y / 100 < 1 && z > -10 && z < 6) v = 1000;
                if (x > 3 && x < 8 && y > 2 && y < 6 && z > -2 && z < 7) v = 2000;
                if (x > -9 && x < -4 && y > -7 && y < 0 && std::abs(z) < 8) v = 300;
                if (x > -6 && x < -4.5 && y > 4 && y < 8 && std::abs(z) < 6) v = 1800;
                ct.ct()[i + j * nx + k * nx * ny] = int16_t(v);
            }
    ct.SetMaxMin();
    const fs::path ctn = dir / "asym.mha";
    {
        std::ofstream out(ctn, std::ios::binary);
        out << "ObjectType = Image\nNDims = 3\nBinaryData = True\nBinaryDataByteOrderMSB = False\n"
            << "CompressedData = False\nTransformMatrix = 1 0 0 0 1 0 0 0 1\n"
            << Format("Offset = %.6f %.6f %.6f\n", {(lo[0] + rx / 2) * 10, (lo[1] + ry / 2) * 10, (lo[2] + rz / 2) * 10})
            << "CenterOfRotation = 0 0 0\nAnatomicalOrientation = RAI\n"
            << Format("ElementSpacing = %.6f %.6f %.6f\n", {rx * 10, ry * 10, rz * 10})
            << Format("DimSize = %d %d %d\n", {nx, ny, nz}) << "ElementType = MET_FLOAT\nElementDataFile = LOCAL\n";
        std::vector<float> numbers(size_t(ct.VoxelCount()));
        for (size_t i = 0; i < numbers.size(); ++i) numbers[i] = ct.ct()[i];
        out.write(reinterpret_cast<const char*>(numbers.data()), std::streamsize(numbers.size() * 4));
    }
    const T3DFPoint iso{-lo[0], -lo[1], -lo[2]};
    bool ran = false;
    for (const T3DAngles ang : {T3DAngles{0, 0, 0}, T3DAngles{0, 90, 0}, T3DAngles{0, 30, 20}}) {
        std::unique_ptr<TSlice> image;
        std::unique_ptr<TStrucSlice> none;
        ASSERT_EQ(ComputeDRR(ct, nullptr, iso, 100, ang, DRRTemplate(dtpNone), image, none),
                  ProcessResult::Completed);
        ASSERT_TRUE(image);
        const int W = image->Wdt, H = image->Hgt;
        if (ang.G == 0 && ang.T == 0) {
            ASSERT_EQ(W, 160) << "0.375 cm pixels across 60 cm";
            ASSERT_NEAR(H, 200, 1) << "0.3 cm pixels across 60 cm";
        }
        const DRRGeometry g = DRRSetup(ct, iso, 100, ang);
        const double w[3] = {g.R[2], g.R[5], g.R[8]}, v[3] = {g.R[1], g.R[4], g.R[7]};
        const fs::path prefix = dir / "pm";
        const int rc = RunProgram({"plastimatch", "drr", "-i", "uniform", "-P", "none", "-t", "raw", "-O",
                                   prefix.string(), "-r", Format("%d %d", {W, H}), "-z",
                                   Format("%.6f %.6f", {W * image->wRes * 10, H * image->hRes * 10}), "-c",
                                   Format("%.6f %.6f", {W / 2.0, H / 2.0}), "--nrm",
                                   Format("%.9f %.9f %.9f", {-w[0], -w[1], -w[2]}), "--vup",
                                   Format("%.9f %.9f %.9f", {v[0], v[1], v[2]}), "-o", "0 0 0", ctn.string()});
        if (rc < 0) GTEST_SKIP() << "plastimatch is not installed";
        ASSERT_EQ(rc, 0);
        ran = true;
        const std::string raw = vtest::readFile(prefix.string() + "0000.raw");
        ASSERT_EQ(raw.size(), size_t(W) * size_t(H) * 4);
        std::vector<float> pm(size_t(W) * size_t(H));
        std::memcpy(pm.data(), raw.data(), raw.size());
        // Compare over the pixels both pictures have, for the stated mapping
        // (both indices from the far end) and for its mirror images.
        auto score = [&](bool flipC, bool flipR, double& ratio) {
            std::vector<double> ours, theirs;
            for (int r = 1; r < H; ++r)
                for (int c = 1; c < W; ++c) {
                    const int pc = flipC ? W - c : c, pr = flipR ? H - r : r;
                    const double s = -std::log(1 - image->dose()[size_t(c + r * W)] / 1e4);
                    ours.push_back(s);
                    theirs.push_back(pm[size_t(pc + pr * W)]);
                }
            double so = 0, st = 0;
            for (size_t i = 0; i < ours.size(); ++i) so += ours[i], st += theirs[i];
            ratio = st / so * DRRAttenuation / 1000;
            return Pearson(ours, theirs);
        };
        double ratio = 0, other = 0;
        const double stated = score(true, true, ratio);
        std::printf("gantry %g table %g: %dx%d, Pearson r %.6f (ratio %.4f); mirrored: cols %.4f rows %.4f both %.4f\n",
                    ang.G, ang.T, W, H, stated, ratio, score(false, true, other), score(true, false, other),
                    score(false, false, other));
        EXPECT_GT(stated, 0.999) << ang.G << " " << ang.T;
        EXPECT_NEAR(ratio, 1.0, 0.01) << ang.G << " " << ang.T;
        for (const auto& [fc, fr] : {std::pair{false, true}, std::pair{true, false}, std::pair{false, false}})
            EXPECT_LT(score(fc, fr, other), 0.99) << "a mirrored picture must not match";
    }
    EXPECT_TRUE(ran);
}
