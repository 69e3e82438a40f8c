// The built libraries' exports and how programs bind the seed library.
#include "run_program.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// The names `nm -D --defined-only` lists for a library.
std::set<std::string> DefinedDynamicSymbols(const fs::path& lib, const vtest::TempDir& tmp) {
    const vtest::ProgramResult r =
        vtest::RunProgram({"nm", "-D", "--defined-only", lib.string()}, tmp / "nm.txt");
    EXPECT_TRUE(r.started && r.exitCode == 0) << r.output;
    std::set<std::string> names;
    std::istringstream in(r.output);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string address, kind, name;
        if (fields >> address >> kind >> name) names.insert(name);
    }
    return names;
}

std::string ReadElf(const std::vector<std::string>& options, const fs::path& file,
                    const vtest::TempDir& tmp) {
    std::vector<std::string> argv{"readelf", "-W"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(file.string());
    const vtest::ProgramResult r = vtest::RunProgram(argv, tmp / "readelf.txt");
    EXPECT_TRUE(r.started && r.exitCode == 0) << r.output;
    return r.output;
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Programs that link the model: the program itself (when the windows are built)
// and the model's test binary.
std::vector<std::string> ModelPrograms() {
#ifdef VOREN_WITH_PROGRAM
    return {"VOREN", "test_model"};
#else
    return {"test_model"};
#endif
}

TEST(SeedLibrary, SixtyFourBitLibraryExportsOnlySeed) {
    vtest::TempDir tmp;
    const fs::path lib = vtest::binDir() / "libOstrellib64.so";
    EXPECT_EQ(DefinedDynamicSymbols(lib, tmp), (std::set<std::string>{"seed"}));
    const std::string header = ReadElf({"-h"}, lib, tmp);
    EXPECT_TRUE(Contains(header, "ELF64")) << header;
    EXPECT_TRUE(Contains(header, "DYN (Shared object file)")) << header;
}

TEST(SeedLibrary, ThirtyTwoBitLibraryExportsSeedAndDecoratedName) {
    vtest::TempDir tmp;
    const fs::path lib = vtest::binDir() / "libostrellib.so";
    EXPECT_EQ(DefinedDynamicSymbols(lib, tmp), (std::set<std::string>{"seed", "_seed@20"}));
    const std::string header = ReadElf({"-h"}, lib, tmp);
    EXPECT_TRUE(Contains(header, "ELF32")) << header;
    EXPECT_TRUE(Contains(header, "Intel 80386")) << header;
    // Freestanding: it needs no other library.
    EXPECT_FALSE(Contains(ReadElf({"-d"}, lib, tmp), "(NEEDED)"));
}

TEST(SeedLibrary, ModelProgramsImportItAtLoadTime) {
    vtest::TempDir tmp;
    for (const std::string& name : ModelPrograms()) {
        const fs::path program = vtest::binDir() / name;
        ASSERT_TRUE(fs::exists(program)) << program;
        const std::string dyn = ReadElf({"-d"}, program, tmp);
        EXPECT_TRUE(Contains(dyn, "(NEEDED)") && Contains(dyn, "Shared library: [libOstrellib64.so]"))
            << name;
        // Found beside the program; the program itself through an RPATH,
        // which LD_LIBRARY_PATH cannot pass over.
        const char* path = name == "VOREN" ? "(RPATH)" : "(RUNPATH)";
        EXPECT_TRUE(Contains(dyn, path) && Contains(dyn, "[$ORIGIN]")) << name << "\n" << dyn;
        EXPECT_TRUE(Contains(dyn, "BIND_NOW")) << name << "\n" << dyn;
        const std::string syms = ReadElf({"--dyn-syms"}, program, tmp);
        EXPECT_TRUE(Contains(syms, " UND seed")) << name;
        // A relocation against "seed" is what makes the loader bind it at start-up.
        const std::string relocs = ReadElf({"-r"}, program, tmp);
        EXPECT_TRUE(Contains(relocs, " seed + 0")) << name;
    }
}

// Copies a program alone into a fresh folder, optionally with a library named
// like the seed library next to it, and starts it.
vtest::ProgramResult StartCopy(const std::string& name, const fs::path& libraryBeside,
                               const vtest::TempDir& tmp) {
    const fs::path dir = tmp / "program";
    fs::create_directories(dir);
    fs::copy_file(vtest::binDir() / name, dir / name, fs::copy_options::overwrite_existing);
    if (!libraryBeside.empty())
        fs::copy_file(libraryBeside, dir / "libOstrellib64.so", fs::copy_options::overwrite_existing);
    // The test binary only lists its tests; the program would show its window.
    std::vector<std::string> argv{(dir / name).string()};
    if (name != "VOREN") argv.push_back("--gtest_list_tests");
    return vtest::RunProgram(argv, tmp / "output.txt", {"QT_QPA_PLATFORM=offscreen"}, 60);
}

TEST(SeedLibrary, ProgramsDoNotStartWithoutTheLibrary) {
    for (const std::string& name : ModelPrograms()) {
        vtest::TempDir tmp;
        const vtest::ProgramResult r = StartCopy(name, {}, tmp);
        ASSERT_TRUE(r.started) << name;
        EXPECT_FALSE(r.timedOut) << name;
        EXPECT_NE(r.exitCode, 0) << name;
        EXPECT_TRUE(Contains(r.output, "libOstrellib64.so")) << name << ": " << r.output;
    }
}

TEST(SeedLibrary, ProgramsDoNotStartWithALibraryLackingSeed) {
    for (const std::string& name : ModelPrograms()) {
        vtest::TempDir tmp;
        const vtest::ProgramResult r = StartCopy(name, vtest::binDir() / "libseedlib_without_seed.so", tmp);
        ASSERT_TRUE(r.started) << name;
        EXPECT_FALSE(r.timedOut) << name;
        EXPECT_NE(r.exitCode, 0) << name;
        EXPECT_TRUE(Contains(r.output, "undefined symbol: seed")) << name << ": " << r.output;
    }
}

// The same copy starts when the library sits beside it, so the failures above
// come from the library alone.
TEST(SeedLibrary, CopiedTestProgramStartsWithTheLibraryBesideIt) {
    vtest::TempDir tmp;
    const vtest::ProgramResult r = StartCopy("test_model", vtest::binDir() / "libOstrellib64.so", tmp);
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(Contains(r.output, "SeedJumps.")) << r.output;
}

} // namespace
