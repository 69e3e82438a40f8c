// Loading voxel files: what a load gives must be the file's bytes, whether the
// buffer is read or the file's pages are mapped into it, and the loaded
// values must belong to the volume alone (writes stay in memory, a later save
// over the file leaves them alone).
#include "dose/DosVolume.h"
#include "dose/Volume.h"
#include "model/Records.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

using namespace voren;
namespace fs = std::filesystem;

namespace {

std::string FileBytes(const fs::path& f) {
    std::ifstream in(f, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Grid {
    const char* name;
    int32_t nx, ny, nz; // CT voxels
};

// Small volumes are read, large ones (4 MiB and more) mapped; sizes that are
// no whole number of pages end inside the last one.
const Grid kGrids[] = {
    {"small, read", 17, 13, 5},
    {"large, mapped, whole pages", 256, 256, 40},
    {"large, mapped, ends inside a page", 301, 263, 29},
};

} // namespace

TEST(VolumeLoad, LoadedVoxelsAreTheFileBytes) {
    for (const Grid& g : kGrids) {
        SCOPED_TRACE(g.name);
        vtest::TempDir dir;
        {
            TVolume v(dir.path().string(), "ct", {-5, 5, -5, 5, -5, 5}, g.nx, g.ny, g.nz, lbCT);
            ASSERT_EQ(v.Error, 0);
            for (int64_t n = 0; n < v.VoxelCount(); ++n) v.ct()[n] = int16_t((n * 7919) % 4001 - 1000);
            v.SaveToFile();
            ASSERT_EQ(v.Error, 0);
        }
        const fs::path voxels = dir.path() / "ct.ctvb";
        const std::string want = FileBytes(voxels);
        TVolume v(dir.path().string(), "ct");
        v.LoadFromFile();
        ASSERT_EQ(v.Error, 0);
        ASSERT_EQ(static_cast<size_t>(v.SizeInBytes), want.size());
        ASSERT_EQ(std::memcmp(v.ct(), want.data(), want.size()), 0);

        // Writes stay in the volume; the file keeps its bytes.
        for (int64_t n = 0; n < v.VoxelCount(); n += 997) v.ct()[n] = 12345;
        EXPECT_EQ(FileBytes(voxels), want);

        // A save over the file replaces it; a volume loaded before keeps its values.
        TVolume w(dir.path().string(), "ct");
        w.LoadFromFile();
        ASSERT_EQ(w.Error, 0);
        v.SaveToFile();
        ASSERT_EQ(v.Error, 0);
        EXPECT_EQ(std::memcmp(w.ct(), want.data(), want.size()), 0);
        TVolume x(dir.path().string(), "ct");
        x.LoadFromFile();
        ASSERT_EQ(x.Error, 0);
        EXPECT_EQ(std::memcmp(x.ct(), v.ct(), want.size()), 0);
    }
}

TEST(VolumeLoad, ShortFileIsRefusedAndTheBufferKept) {
    for (size_t bytes : {size_t(1000), size_t(5) << 20}) {
        SCOPED_TRACE(bytes);
        vtest::TempDir dir;
        const fs::path f = dir.path() / "short.bin";
        std::ofstream(f, std::ios::binary) << std::string(bytes - 10, 'x');
        PolyPointer p;
        ASSERT_TRUE(p.Allocate(PolyPointer::Kind::Int16, bytes / 2));
        std::memset(p.p(), 'a', bytes);
        const int fd = ::open(f.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_FALSE(p.ReadFrom(fd, bytes));
        ::close(fd);
        const auto* c = static_cast<const char*>(p.p());
        EXPECT_EQ(c[0], 'a');
        EXPECT_EQ(c[bytes - 1], 'a');
    }
}

TEST(VolumeLoad, DoseBufferFromItsBinaryFile) {
    vtest::TempDir dir;
    const int32_t n = 128; // 16 MiB of doses: mapped
    TDosVolume d(dir.path().string(), "P", {-5, 5, -5, 5, 0, 10}, n, n, n, kodRaw);
    ASSERT_EQ(d.Error, 0);
    std::vector<double> want(static_cast<size_t>(d.VoxelCount()));
    for (size_t i = 0; i < want.size(); ++i) want[i] = 1e-3 * double((i * 104729) % 100003);
    {
        std::ofstream out(dir.path() / "P-dose.bin", std::ios::binary);
        out.write(reinterpret_cast<const char*>(want.data()), static_cast<std::streamsize>(want.size() * 8));
    }
    d.LoadBuffer();
    ASSERT_EQ(d.Error, 0);
    EXPECT_EQ(std::memcmp(d.dose(), want.data(), want.size() * 8), 0);
    d.Normalize(2); // writes every voxel
    EXPECT_EQ(d.dose()[want.size() - 1], want.back() * 2);
    EXPECT_EQ(FileBytes(dir.path() / "P-dose.bin").size(), want.size() * 8);
}
