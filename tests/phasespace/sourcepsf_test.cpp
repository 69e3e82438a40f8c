// The history count of a project's source phase space, from its header.
#include "model/LinacCatalogue.h"
#include "model/UiServices.h"
#include "phasespace/SourcePSF.h"
#include "support/iaea_generator.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace voren;
namespace gen = vtest::iaea;
namespace fs = std::filesystem;

namespace {

class SourcePSF : public ::testing::Test {
protected:
    void SetUp() override {
        p.Path = (dir / "project").string();
        fs::create_directory(p.Path);
    }
    // A pair of a few particles whose header records `histories`.
    void Write(const fs::path& folder, const std::string& name, int64_t histories, int64_t particles = 20) {
        const gen::Layout L = gen::Layout::Linac();
        gen::GenOptions o;
        o.histories = particles;
        const std::vector<gen::Record> recs =
            particles > 0 ? gen::Generate(L, o) : std::vector<gen::Record>{};
        gen::HeaderOptions h;
        h.origHistories = histories;
        gen::WritePair(folder, name, L, recs, h);
    }

    HeadlessUiServices ui;
    ScopedUiServices scope{ui};
    vtest::TempDir dir;
    TProject p{"p1", "Test", "p1.vpj", 6, OpModePhoton};
};

} // namespace

TEST_F(SourcePSF, NameWithoutFolderIsInTheProjectFolder) {
    Write(p.Path, "p1s1", 123456789012);
    EXPECT_EQ(SourcePSFHistories(p, "p1s1"), 123456789012.0);
    // The whole text is the name: a dot in it is no extension.
    Write(p.Path, "p1.v2s1", 777);
    EXPECT_EQ(SourcePSFHistories(p, "p1.v2s1"), 777.0);
    EXPECT_EQ(SourcePSFHistories(p, "p1s2-f0"), -1.0);
}

TEST_F(SourcePSF, FolderAndExtensionInTheName) {
    fs::create_directory(dir / "linac");
    Write(dir / "linac", "Varian6MV", 5000000);
    for (const std::string& name :
         {(dir / "linac" / "Varian6MV.IAEAphsp").string(), (dir / "linac" / "Varian6MV.IAEAheader").string(),
          (dir / "linac").string() + "\\Varian6MV.IAEAheader",
          (dir / "linac" / "VARIAN6MV.iaeaheader").string()}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(SourcePSFHistories(p, name), 5000000.0);
    }
    EXPECT_EQ(SourcePSFHistories(p, (dir / "linac" / "Varian6MV").string()), 5000000.0);
    // With a folder, the text after the last dot is an extension.
    Write(dir / "linac", "Varian6.0MV", 9000);
    EXPECT_EQ(SourcePSFHistories(p, (dir / "linac" / "Varian6.0MV.IAEAheader").string()), 9000.0);
    EXPECT_EQ(SourcePSFHistories(p, (dir / "linac" / "Varian6.0MV").string()), -1.0);
    EXPECT_EQ(SourcePSFHistories(p, (dir / "other" / "Varian6MV.IAEAheader").string()), -1.0);
}

TEST_F(SourcePSF, HeaderFoundWhateverItsLetterCase) {
    Write(p.Path, "P1S1", 4321);
    EXPECT_EQ(SourcePSFHistories(p, "p1s1"), 4321.0);
}

TEST_F(SourcePSF, EmptyPhaseSpaceStillGivesItsHistories) {
    Write(p.Path, "p1s1", 25000, 0);
    ASSERT_EQ(fs::file_size(fs::path(p.Path) / "p1s1.IAEAphsp"), 0u);
    EXPECT_EQ(SourcePSFHistories(p, "p1s1"), 25000.0);
}

TEST_F(SourcePSF, UnreadablePairsGiveMinusOne) {
    Write(p.Path, "zero", 0);
    EXPECT_EQ(SourcePSFHistories(p, "zero"), -1.0);
    Write(p.Path, "nophsp", 100);
    fs::remove(fs::path(p.Path) / "nophsp.IAEAphsp");
    EXPECT_EQ(SourcePSFHistories(p, "nophsp"), -1.0);
    gen::WriteFile(fs::path(p.Path) / "broken.IAEAheader", "$ORIG_HISTORIES:\nmany\n");
    gen::WriteFile(fs::path(p.Path) / "broken.IAEAphsp", "");
    EXPECT_EQ(SourcePSFHistories(p, "broken"), -1.0);
    EXPECT_EQ(SourcePSFHistories(p, ""), -1.0);
    // No project folder: never the working folder.
    const fs::path cwd = fs::current_path();
    fs::current_path(p.Path);
    Write(p.Path, "p1s1", 10);
    p.Path.clear();
    EXPECT_EQ(SourcePSFHistories(p, "p1s1"), -1.0);
    fs::current_path(cwd);
}
