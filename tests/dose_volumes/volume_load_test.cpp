// Loading voxel files: what a load gives must be the file's bytes, read on one
// thread or in pieces on several, and the loaded values must belong to the
// volume alone (writes stay in memory; a later save over the file, another
// program overwriting or truncating it in place, leave them alone).
#include "dose/CTVolume.h"
#include "dose/DosVolume.h"
#include "dose/StrucVolume.h"
#include "dose/Volume.h"
#include "model/UiServices.h"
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

// Small volumes are read in one piece, large ones (2 MiB pieces) on several
// threads; sizes that are no whole number of pages or pieces end inside the
// last one.
const Grid kGrids[] = {
    {"small, one piece", 17, 13, 5},
    {"large, whole pieces", 256, 256, 40},
    {"large, ends inside a page", 301, 263, 29},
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

namespace {

// What another program does to a loaded volume's file, in place (the same
// file, not a new one renamed over it).
enum class Change { Overwrite, Truncate, TruncateToNothing };

void ChangeInPlace(const fs::path& f, Change c) {
    const int fd = ::open(f.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const auto size = static_cast<off_t>(fs::file_size(f));
    if (c == Change::Overwrite) {
        const std::string other(static_cast<size_t>(size), '\x5a');
        ASSERT_EQ(::pwrite(fd, other.data(), other.size(), 0), static_cast<ssize_t>(other.size()));
    } else {
        ASSERT_EQ(::ftruncate(fd, c == Change::Truncate ? size / 3 : 0), 0);
    }
    ::close(fd);
}

const Change kChanges[] = {Change::Overwrite, Change::Truncate, Change::TruncateToNothing};

std::vector<int16_t> CtValues(int64_t n) {
    std::vector<int16_t> v(static_cast<size_t>(n));
    for (size_t i = 0; i < v.size(); ++i) v[i] = int16_t((i * 7919) % 4001 - 1000);
    return v;
}

} // namespace

// A CT, a dose, its uncertainty and the structure masks, loaded by their own
// loaders; then another program overwrites or truncates each file in place:
// every loaded voxel keeps the value it was loaded with (a mapped file would
// show the new bytes, or end the program with SIGBUS where the file shrank).
TEST(VolumeLoad, FileChangedOnDiskAfterLoadingChangesNothingLoaded) {
    HeadlessUiServices ui;
    ScopedUiServices scope(ui);
    for (const Grid& g : kGrids) {
        SCOPED_TRACE(g.name);
        vtest::TempDir saved;
        const TVolume::Bounds b{-5, 5, -5, 5, -5, 5};
        const std::vector<int16_t> ct = CtValues(int64_t(g.nx) * g.ny * g.nz);
        std::vector<double> dose(ct.size()), unc(ct.size());
        std::vector<uint64_t> masks(ct.size());
        {
            const std::string path = saved.path().string();
            TCTVolume v(path, "P", b, g.nx, g.ny, g.nz, lbCT, 0, TCTVolume::Margin::None);
            ASSERT_EQ(v.Error, 0);
            std::copy(ct.begin(), ct.end(), v.ct());
            v.SaveToFile();
            TDosVolume d(path, "P", b, g.nx, g.ny, g.nz, kodRaw), u(path, "P", b, g.nx, g.ny, g.nz, kodSTU);
            for (size_t i = 0; i < dose.size(); ++i) {
                dose[i] = d.dose()[i] = 1e-3 * double((i * 104729) % 100003);
                unc[i] = u.dose()[i] = 1e-5 * double(i % 977);
            }
            d.SaveBinary(saved.path() / "P-dose.bin", u);
            ASSERT_EQ(d.Error, 0);
            TStrucVolume s(v, path, "P");
            s.StrCount = 2;
            s.StrList[0].ID = "A";
            s.StrList[1].ID = "B";
            for (size_t i = 0; i < masks.size(); ++i) {
                const size_t x = i % size_t(g.nx), y = i / size_t(g.nx) % size_t(g.ny);
                masks[i] = s.masks()[i] = uint64_t(x < size_t(g.nx) / 2) | (y > size_t(g.ny) / 3 ? 2 : 0);
            }
            s.CreateContoursFromMasks(-1);
            s.SaveToFile();
            ASSERT_EQ(s.Error, 0);
        }
        for (const Change c : kChanges) {
            SCOPED_TRACE("change " + std::to_string(int(c)));
            vtest::TempDir dir;
            for (const auto& e : fs::directory_iterator(saved.path())) fs::copy_file(e.path(), dir.path() / e.path().filename());
            const std::string path = dir.path().string();
            TCTVolume v(path, "P");
            v.LoadFromFile();
            TDosVolume d(path, "P", b, g.nx, g.ny, g.nz, kodRaw), u(path, "P", b, g.nx, g.ny, g.nz, kodSTU);
            d.LoadFromFile();
            u.LoadFromFile();
            TStrucVolume s(v, path, "P");
            s.LoadFromFile();
            ASSERT_EQ(v.Error, 0);
            ASSERT_EQ(d.Error, 0);
            ASSERT_EQ(u.Error, 0);
            ASSERT_EQ(s.Error, 0);
            for (const char* ext : {".ctvb", "-dose.bin", ".stb"}) ChangeInPlace(dir.path() / (std::string("P") + ext), c);
            ASSERT_EQ(v.VoxelCount(), int64_t(ct.size()));
            EXPECT_TRUE(std::equal(ct.begin(), ct.end(), v.ct()));
            EXPECT_TRUE(std::equal(dose.begin(), dose.end(), d.dose()));
            EXPECT_TRUE(std::equal(unc.begin(), unc.end(), u.dose()));
            EXPECT_TRUE(std::equal(masks.begin(), masks.end(), s.masks()));
        }
    }
}

// Files shorter than their grid are refused by each loader with its code and
// message, and nothing of them is kept.
TEST(VolumeLoad, TruncatedFilesAreRefusedWithTheirMessage) {
    HeadlessUiServices ui;
    ScopedUiServices scope(ui);
    for (const Grid& g : kGrids) {
        SCOPED_TRACE(g.name);
        vtest::TempDir dir;
        const std::string path = dir.path().string();
        const TVolume::Bounds b{-5, 5, -5, 5, -5, 5};
        {
            TCTVolume v(path, "P", b, g.nx, g.ny, g.nz, lbCT, 7, TCTVolume::Margin::None);
            v.SaveToFile();
            TDosVolume d(path, "P", b, g.nx, g.ny, g.nz, kodRaw), u(path, "P", b, g.nx, g.ny, g.nz, kodSTU);
            d.SaveBinary(dir.path() / "P-dose.bin", u);
        }
        for (const char* ext : {".ctvb", "-dose.bin"}) {
            const fs::path f = dir.path() / (std::string("P") + ext);
            fs::resize_file(f, fs::file_size(f) - 1);
        }
        TCTVolume v(path, "P");
        v.LoadFromFile();
        EXPECT_EQ(v.Error, 104);
        EXPECT_FALSE(v.HasBuffer());
        TDosVolume d(path, "P", b, g.nx, g.ny, g.nz, kodRaw);
        d.LoadFromFile();
        EXPECT_EQ(d.Error, 104);
        ui.Messages.clear();
        v.ShowError();
        d.ShowError();
        ASSERT_EQ(ui.Messages.size(), 2u);
        EXPECT_EQ(ui.Messages[0].Text, " Error: Unable to load the volume data");
        EXPECT_EQ(ui.Messages[1].Text, " Error: Unable to load the volume data");
    }
}

// Every byte of a file read in pieces on several threads, from sizes of one
// byte to many pieces with a part of one at the end, into a buffer of the
// allocator and into plain memory; a file shorter than asked for is refused.
TEST(VolumeLoad, ReadInPiecesGivesEveryByte) {
    vtest::TempDir dir;
    const fs::path f = dir.path() / "bytes.bin";
    const size_t most = (size_t(21) << 20) + 4099;
    std::string bytes(most, '\0');
    for (size_t i = 0; i < most; ++i) bytes[i] = char((i * 131) ^ (i >> 11));
    vtest::writeFile(f, bytes);
    const int fd = ::open(f.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (size_t n : {size_t(1), size_t(4096), size_t(2) << 20, (size_t(2) << 20) + 1, size_t(9) << 20, most}) {
        SCOPED_TRACE(n);
        PolyPointer p;
        ASSERT_TRUE(p.Allocate(PolyPointer::Kind::Int16, (n + 1) / 2, false));
        EXPECT_TRUE(ReadFileIntoBuffer(fd, p.p(), p.byteSize(), n));
        EXPECT_EQ(std::memcmp(p.p(), bytes.data(), n), 0);
        std::vector<char> plain(n);
        EXPECT_TRUE(ReadFileBytes(fd, plain.data(), n));
        EXPECT_EQ(std::memcmp(plain.data(), bytes.data(), n), 0);
    }
    std::vector<char> tooMany(most + 1);
    EXPECT_FALSE(ReadFileBytes(fd, tooMany.data(), tooMany.size()));
    ::close(fd);
}
