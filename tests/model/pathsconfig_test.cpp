#include "model/PathsConfig.h"
#include "model/UiServices.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include "voren_version.h"

#include <unistd.h>

namespace fs = std::filesystem;
using namespace voren;

namespace {

const char* kConfig = "[VORENPath]=D:\\Other\\VOREN\r\n"
                      "[ZelLinvexPath]=D:\\Other\\VOREN\\zelLinvex\r\n"
                      "[ZelLinvexName]=zelLinvex.exe\r\n"
                      "[ZelLinvexOutPath]=\\output\r\n"
                      "[ctmaterialspath]=\\CTMaterials\r\n"
                      "[ZelLinvexInput]=Linvex.in\r\n"
                      "[ZelLinvexOut]=Linvex.out\r\n"
                      "[ZelLinvexPlus]=a=b\r\n"
                      "[ZelEasyPath]=\\zelEasy\r\n"
                      "[ZelEasyOut]=zelEasy.out\r\n"
                      "[ZelEasyTallyDos]=voxel-dose.rep\r\n"
                      "[ZELEASYTALLYVOXDOS]=voxel-dose.rep\r\n"
                      "[ZelEasyTallyPS]=psf-tally.rep\r\n"
                      "; a comment line\r\n"
                      " [ZelEasyOut]=not whole\r\n";

// Runs `fn` with the current folder set to `dir`.
template <class Fn> void InFolder(const fs::path& dir, Fn fn) {
    const fs::path old = fs::current_path();
    fs::current_path(dir);
    fn();
    fs::current_path(old);
}

} // namespace

TEST(PathsConfig, DirOverridesTheProgramFolderKeys) {
    vtest::TempDir dir;
    vtest::writeFile(dir / "VOREN.cfg", kConfig);
    ProgramPaths p;
    std::string msg;
    const std::string d = dir.path().string();
    ASSERT_TRUE(ReadPathsConfig(d, p, msg));
    EXPECT_EQ(p.VORENPath, d);
    EXPECT_EQ(p.ZelLinvexPath, d + "/zelLinvex");
    EXPECT_EQ(p.KXRDir, d + "/KXR");
    EXPECT_EQ(p.KXRMaterialsDir, d + "/KXR/Materials");
    EXPECT_EQ(p.KXRGeometryDir, d + "/KXR/Geometry");
    EXPECT_EQ(p.TarvexDir, d + "/zelLinvex/tarvex");
}

TEST(PathsConfig, EmptyDirTakesTheKeysFromTheCurrentFolder) {
    vtest::TempDir dir;
    vtest::writeFile(dir / "VOREN.cfg", kConfig);
    ProgramPaths p;
    std::string msg;
    bool ok = false;
    InFolder(dir.path(), [&] { ok = ReadPathsConfig("", p, msg); });
    ASSERT_TRUE(ok) << msg;
    EXPECT_EQ(p.VORENPath, "D:/Other/VOREN");
    EXPECT_EQ(p.ZelLinvexPath, "D:/Other/VOREN/zelLinvex");
    EXPECT_EQ(p.TarvexDir, "D:/Other/VOREN/zelLinvex/tarvex");
    EXPECT_EQ(p.KXRDir, "D:/Other/VOREN/KXR");
}

TEST(PathsConfig, EveryKeyCaseInsensitiveWholeAndNormalised) {
    vtest::TempDir dir;
    vtest::writeFile(dir / "VOREN.cfg", kConfig);
    ProgramPaths p;
    std::string msg;
    ASSERT_TRUE(ReadPathsConfig(dir.path().string(), p, msg));
    struct Case {
        const std::string& value;
        const char* expected;
    } cases[] = {
        {p.ZelLinvexName, "zelLinvex.exe"},
        {p.ZelLinvexOutPath, "/output"},
        {p.CTMaterialsPath, "/CTMaterials"}, // key written in lower case
        {p.ZelLinvexInput, "Linvex.in"},
        {p.ZelLinvexOut, "Linvex.out"},
        {p.ZelLinvexPlus, "a=b"}, // everything after the first "="
        {p.ZelEasyPath, "/zelEasy"},
        {p.ZelEasyOut, "zelEasy.out"}, // the indented line is not the key
        {p.ZelEasyTallyDos, "voxel-dose.rep"},
        {p.ZelEasyTallyVoxDos, "voxel-dose.rep"}, // key in upper case
        {p.ZelEasyTallyPS, "psf-tally.rep"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.value, c.expected);
    EXPECT_EQ(p.DynaEngineExe, "zelEasy_VOREN_dyna");
    EXPECT_EQ(p.TarvexExe, "tarvex");
    EXPECT_EQ(p.LinvexInputName, "Linvex.in");
    EXPECT_EQ(p.DynaSQFile, "dynaSQ.dat");
    EXPECT_EQ(p.TarvexOut, "tarvex.OUT");
}

TEST(PathsConfig, MissingKeysGiveEmptyValues) {
    vtest::TempDir dir;
    vtest::writeFile(dir / "VOREN.cfg", "[VORENPath]=/opt/voren\n[ZelEasyPath]=/zelEasy\n");
    ProgramPaths p;
    p.ZelEasyOut = "stale";
    std::string msg;
    ASSERT_TRUE(ReadPathsConfig(dir.path().string(), p, msg));
    EXPECT_EQ(p.ZelEasyOut, "");
    EXPECT_EQ(p.ZelEasyPath, "/zelEasy");
    ProgramPaths q;
    bool ok = false;
    InFolder(dir.path(), [&] { ok = ReadPathsConfig("", q, msg); });
    ASSERT_TRUE(ok);
    EXPECT_EQ(q.VORENPath, "/opt/voren");
    EXPECT_EQ(q.ZelLinvexPath, "");
    EXPECT_EQ(q.TarvexDir, "/tarvex");
}

TEST(PathsConfig, LinacMaterialFolders) {
    vtest::TempDir dir;
    vtest::writeFile(dir / "VOREN.cfg", kConfig);
    ProgramPaths p;
    std::string msg;
    ASSERT_TRUE(ReadPathsConfig("/opt/v", p, msg) || ReadPathsConfig(dir.path().string(), p, msg));
    const std::string t = p.TarvexDir;
    const std::string expected[14] = {
        t,
        t + "/Elekta-e/Material",
        t + "/Elekta-e/Material",
        t + "/Varian-e/Varian600/Material",
        t + "/Varian-e/Varian600/Material",
        t + "/Varian-e/Varian600/Material",
        t + "/Varian-e/Varian2100/photon/Material",
        t + "/Varian-e/Varian2100/photon/Material",
        t + "/Varian-e/Varian2100/photon/Material",
        t + "/Varian-e/Varian2100/photon/Material",
        t + "/Varian-e/Varian2100/electron/Material",
        t + "/Varian-e/Varian2100/electron/Material",
        t + "/Varian-e/Varian2100/electron/Material",
        t + "/Varian-e/Varian2100/electron/Material",
    };
    for (int i = 0; i < 14; ++i)
        EXPECT_EQ(p.LinacMaterialDirs[static_cast<std::size_t>(i)], expected[i]) << i;
}

TEST(PathsConfig, MissingFileGivesTheMessageAndChangesNothing) {
    vtest::TempDir dir;
    ProgramPaths p;
    p.VORENPath = "before";
    std::string msg;
    EXPECT_FALSE(ReadPathsConfig(dir.path().string(), p, msg));
    EXPECT_EQ(msg, "VOREN.exe\r Error: Missing configuration file: " + dir.path().string() + "/VOREN.cfg");
    EXPECT_EQ(p.VORENPath, "before");
    bool ok = true;
    InFolder(dir.path(), [&] { ok = ReadPathsConfig("", p, msg); });
    EXPECT_FALSE(ok);
    EXPECT_EQ(msg, "VOREN.exe\r Error: Missing configuration file: VOREN.cfg");
}

TEST(PathsConfig, AppDirFromTheEnvironment) {
    struct Case {
        const char* value;
        const char* dir;
    } cases[] = {
        {"/opt/voren/", "/opt/voren"},
        {"/opt/voren", "/opt/voren"}, // only a separator is dropped
        {"C:\\VOREN\\", "C:\\VOREN"},
        {"/opt/voren//", "/opt/voren"},
        {"/", "/"}, // the root folder, not the current one
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(AppDirFromEnvValue(c.value), c.dir) << c.value;
    ::setenv("VOREN_TEST_SOME_VAR", "/x/y/", 1);
    EXPECT_EQ(GetEnvVarFromRegistry("VOREN_TEST_SOME_VAR", false), "/x/y/");
    ::unsetenv("VOREN_TEST_SOME_VAR");
    EXPECT_EQ(GetEnvVarFromRegistry("VOREN_TEST_SOME_VAR", false), "");
}

TEST(PathsConfig, VersionFromTheBuild) {
    uint16_t a = 9, b = 9, c = 9, d = 9;
    GetFileVersion(a, b, c, d);
    EXPECT_EQ(a, VOREN_VERSION_MAJOR);
    EXPECT_EQ(b, VOREN_VERSION_MINOR);
    EXPECT_EQ(c, VOREN_VERSION_PATCH);
    EXPECT_EQ(d, 0);
    EXPECT_EQ(GetFileVersionString(), std::string(VOREN_VERSION_STRING) + ".0");
    EXPECT_EQ(Paths().VorenVersion, GetFileVersionString());
}

TEST(PathsConfig, LoadSetsTheProcessWideFoldersOrReportsTheMissingFile) {
    // The folders are process-wide: those of the tests before come back at the end.
    struct Restore {
        std::string dir = Paths().VORENPath;
        ~Restore() {
            HeadlessUiServices quiet;
            ScopedUiServices scope(quiet);
            if (!dir.empty()) LoadPathsConfig(dir);
        }
    } restore;
    vtest::TempDir dir;
    vtest::writeFile(dir / "VOREN.cfg", kConfig);
    HeadlessUiServices ui;
    ScopedUiServices scope(ui);
    ASSERT_TRUE(LoadPathsConfig(dir.path().string()));
    EXPECT_EQ(Paths().VORENPath, dir.path().string());
    EXPECT_EQ(Paths().ZelEasyTallyPS, "psf-tally.rep");
    EXPECT_TRUE(ui.Messages.empty());

    vtest::TempDir empty;
    EXPECT_FALSE(LoadPathsConfig(empty.path().string()));
    ASSERT_EQ(ui.Messages.size(), 1u);
    EXPECT_EQ(ui.Messages[0].Kind, MessageKind::Error);
    EXPECT_EQ(ui.Messages[0].Text,
              "VOREN.exe\r Error: Missing configuration file: " + empty.path().string() + "/VOREN.cfg");
    EXPECT_EQ(Paths().VORENPath, dir.path().string()); // unchanged
}

TEST(PathsConfig, JoinConfigPathPutsOneSeparatorBetween) {
    struct Case {
        const char *folder, *name, *want;
    } cases[] = {
        {"/opt/v/zelLinvex", "/CTMaterials", "/opt/v/zelLinvex/CTMaterials"},
        {"/opt/v/zelLinvex", "CTMaterials", "/opt/v/zelLinvex/CTMaterials"},
        {"/opt/v/zelLinvex/", "/CTMaterials", "/opt/v/zelLinvex/CTMaterials"},
        {"./zelLinvex/", "zelEasy/", "./zelLinvex/zelEasy/"},
        {"C:\\VOREN\\", "KXR", "C:\\VOREN/KXR"},
        {"/", "VOREN.cfg", "/VOREN.cfg"},
        {"/opt/v", "", "/opt/v"},
        {"/opt/v", "/", "/opt/v"},
        {"", "/tarvex", "/tarvex"},
        {"", "zelEasy", "zelEasy"},
    };
    for (const Case& c : cases) EXPECT_EQ(JoinConfigPath(c.folder, c.name), c.want) << c.folder << " + " << c.name;
}

// The folder of VOREN_APPDIR with or without trailing separators gives the same
// folders, and names in "VOREN.cfg" with or without a leading separator land
// below the engine folder.
TEST(PathsConfig, AppFolderWithAndWithoutTrailingSlash) {
    vtest::TempDir dir;
    vtest::writeFile(dir / "VOREN.cfg", "[CTMaterialsPath]=CTMaterials\r\n"
                                        "[ZelEasyPath]=\\zelEasy\r\n"
                                        "[ZelLinvexOutPath]=output\\\r\n");
    const std::string d = dir.path().string();
    ProgramPaths ref;
    std::string msg;
    ASSERT_TRUE(ReadPathsConfig(AppDirFromEnvValue(d), ref, msg)) << msg;
    EXPECT_EQ(ref.VORENPath, d);
    EXPECT_EQ(JoinConfigPath(ref.ZelLinvexPath, ref.CTMaterialsPath), d + "/zelLinvex/CTMaterials");
    EXPECT_EQ(JoinConfigPath(ref.ZelLinvexPath, ref.ZelEasyPath), d + "/zelLinvex/zelEasy");
    EXPECT_EQ(JoinConfigPath(ref.ZelLinvexPath, ref.ZelLinvexOutPath), d + "/zelLinvex/output/");
    for (const std::string& v : {d + "/", d + "//", d + "\\"}) {
        SCOPED_TRACE(v);
        ProgramPaths p;
        ASSERT_TRUE(ReadPathsConfig(AppDirFromEnvValue(v), p, msg)) << msg;
        EXPECT_EQ(p.VORENPath, ref.VORENPath);
        EXPECT_EQ(p.ZelLinvexPath, ref.ZelLinvexPath);
        EXPECT_EQ(p.KXRDir, ref.KXRDir);
        EXPECT_EQ(p.TarvexDir, ref.TarvexDir);
        EXPECT_EQ(p.LinacMaterialDirs, ref.LinacMaterialDirs);
    }
    // Folders from the keys, written with trailing separators.
    vtest::writeFile(dir / "VOREN.cfg", "[VORENPath]=.\\\r\n[ZelLinvexPath]=.\\zelLinvex\\\r\n");
    ProgramPaths q;
    bool ok = false;
    InFolder(dir.path(), [&] { ok = ReadPathsConfig("", q, msg); });
    ASSERT_TRUE(ok) << msg;
    EXPECT_EQ(q.KXRDir, "./KXR");
    EXPECT_EQ(q.TarvexDir, "./zelLinvex/tarvex");
    EXPECT_EQ(q.LinacMaterialDirs[1], "./zelLinvex/tarvex/Elekta-e/Material");
}
