// A structure import on a real project that holds a CT, structures, a
// geometry and a dose (s3 calculated): in the dialog and the macro paths the
// new structures, the changed CT and a new geometry are committed with the
// project file or not at all, and what they make invalid (the old geometry,
// the dose) goes only once the project file no longer claims it.
#include "geometry/CTImport.h"
#include "geometry/GeometryFiles.h"
#include "geometry/ProjectCTImport.h"
#include "geometry/ProjectStructImport.h"
#include "geometry/StructImport.h"

#include "geometry_testing.h"
#include "model/MacroScript.h"
#include "model/Messages.h"
#include "model/Project.h"
#include "model/TextFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <ostream>

using namespace voren;
namespace fs = std::filesystem;

namespace {

fs::path Sphere() {
    return vtest::fixturesDir() / "rtstruct" / "sphere" / "hfs";
}

// Every entry of the folder with its content ("<folder>" for a folder).
std::map<std::string, std::string> Entries(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it)
        out[fs::relative(it->path(), dir).string()] = it->is_directory() ? "<folder>" : vtest::readFile(it->path());
    return out;
}

std::vector<std::string> ProjectLines(const TProject& p) {
    TStreamedList lines;
    p.Textify(lines);
    return lines.Strings;
}

// The main window's answer to the macro's save request (message 1047).
class SavingWindow {
public:
    explicit SavingWindow(TProject& p)
        : token_(MessageManager::Default().Subscribe([&p](const VORENMessage& m) {
              if (m.MsgCode == msg::SaveRequest) AnswerVorenRequest(p.SaveToFile());
          })) {}

private:
    MessageManager::Subscription token_;
};

struct Path {
    const char* name;
    bool macro;
    bool changesCT;  // an override of the CT (the body's CT number inside it)
    bool segment;    // a new default geometry for the changed CT
    bool (*run)(TProject&, const fs::path& rtss);
};

void PrintTo(const Path& p, std::ostream* os) {
    *os << p.name;
}

bool Macro(TProject& p, const fs::path& rtss, bool fill, bool segment) {
    ProjectStructImport adapter(p);
    SavingWindow window(p);
    TSCRIPTparams params;
    ScopedScriptParams scope(params);
    params.SP_Macomm = std::string(script::OK);
    params.SP_bools[1] = fill;
    params.SP_bools[2] = segment;
    return ImportStructuresCommand(adapter, rtss);
}

bool MacroStructuresOnly(TProject& p, const fs::path& rtss) {
    return Macro(p, rtss, false, false);
}
bool MacroFillBody(TProject& p, const fs::path& rtss) {
    return Macro(p, rtss, true, false);
}
bool MacroFillBodySegmented(TProject& p, const fs::path& rtss) {
    return Macro(p, rtss, true, true);
}

bool DialogModifyCT(TProject& p, const fs::path& rtss) {
    ProjectStructImport adapter(p);
    auto ct = std::make_unique<TCTVolume>(p.Path, p.Id);
    ct->LoadFromFile();
    if (ct->Error != 0) return false;
    TStrImport dlg(adapter);
    dlg.FileName = (rtss / "rtss.dcm").string();
    dlg.FormShow(std::move(ct));
    if (!dlg.StartImport()) return false;
    dlg.SetModifyCT(0, true);
    const bool ok = dlg.ImportClick();
    dlg.FormClose();
    return ok;
}

class StructCommitTest : public ::testing::TestWithParam<Path> {
protected:
    void SetUp() override {
        p.Path = dir.path().string();
        {
            // The project's CT with its default geometry.
            gtest_geo::RecordingUi rec(true);
            ProjectCTImport adapter(p);
            TSCRIPTparams params;
            ScopedScriptParams scope(params);
            params.SP_Macomm = std::string(script::OK);
            params.SP_bools[1] = true;
            ASSERT_TRUE(ImportCTCommand(adapter, Sphere() / "ct")) << rec.ui.ConsoleLog.Text();
        }
        for (const char* f : {"p.ctvh", "p.ctvb", "p.seg", "p.dspt", "p.vox"}) ASSERT_TRUE(fs::exists(dir / f)) << f;
        for (Segments s : {Segments::s1, Segments::s2}) p.ChangeStatusF(s, true, false, false);
        p.ChangeStatusF(Segments::s3, true, true, true);
        for (const char* f : {"p.sth", "p.stb", "p.con", "p-dose.f0", "ps3.log"})
            vtest::writeFile(dir / f, std::string("old ") + f);
        ASSERT_TRUE(p.SaveToFile());
        fs::create_directories(rtss);
        fs::copy_file(Sphere() / "rtss.dcm", rtss / "rtss.dcm");
        rec = std::make_unique<gtest_geo::RecordingUi>(GetParam().macro);
        // The dialog's questions: the current structures go; no new geometry.
        rec->ui.Answers = {Answer::Yes, Answer::No};
    }

    gtest_geo::ProgramFolder program;
    vtest::TempDir dir, rtssDir;
    fs::path rtss = rtssDir / "rt";
    TProject p{"p", "P", (dir / "p.vpj").string(), 6, 2};
    std::unique_ptr<gtest_geo::RecordingUi> rec;
};

TEST_P(StructCommitTest, AFailedSaveLeavesTheFilesAndTheProjectAsTheyWere) {
    // A folder where the project file must go: the save fails at its rename.
    fs::remove(dir / "p.vpj");
    fs::create_directory(dir / "p.vpj");
    const auto before = Entries(dir.path());
    const auto lines = ProjectLines(p);

    EXPECT_FALSE(GetParam().run(p, rtss));

    const auto errors = rec->Errors();
    EXPECT_TRUE(std::any_of(errors.begin(), errors.end(),
                            [](const std::string& e) { return e.rfind("Error: Cannot save the project: ", 0) == 0; }))
        << rec->ui.ConsoleLog.Text();
    const auto after = Entries(dir.path());
    for (const auto& [name, content] : before)
        if (!after.count(name)) ADD_FAILURE() << "gone: " << name;
        else if (after.at(name) != content) ADD_FAILURE() << "changed: " << name;
    for (const auto& [name, content] : after)
        if (!before.count(name)) ADD_FAILURE() << "new: " << name;
    EXPECT_EQ(ProjectLines(p), lines);
    EXPECT_TRUE(p.QueryStatus(Segments::s3, StatusCalculated));
    // Nothing claims the import was made.
    for (const char* line : {"Import DICOM-RTSTRUCT...OK!", "The CT was saved!",
                                    "The simulation geometry was deleted!",
                                    "Warning: Existing structures (if any) were deleted permanently"})
        for (const auto& l : rec->ui.ConsoleLog.Lines) EXPECT_NE(l.Text, line);
}

TEST_P(StructCommitTest, ACommittedImportTakesWhatItMakesInvalidOnlyWithTheProjectFile) {
    const std::string oldCT = vtest::readFile(dir / "p.ctvb");
    const std::string oldVox = vtest::readFile(dir / "p.vox");

    ASSERT_TRUE(GetParam().run(p, rtss)) << rec->ui.ConsoleLog.Text();

    // The new structures, holding the project's folder as their own save writes it.
    TCTVolume ct(dir.path().string(), "p");
    ct.LoadFromFile();
    ASSERT_EQ(ct.Error, 0);
    TStrucVolume sv(ct, dir.path().string(), "p");
    sv.LoadFromFile();
    ASSERT_EQ(sv.Error, 0);
    ASSERT_EQ(sv.StrCount, 1);
    EXPECT_EQ(sv.StrList[0].ID.substr(0, 10), "Foreground");
    EXPECT_GT(sv.StrList[0].npolyg(), 0);
    std::vector<std::string> descriptor, header;
    ASSERT_TRUE(ReadTextLines(dir / "p.sth", descriptor));
    ASSERT_TRUE(ReadTextLines(dir / "p.ctvh", header));
    EXPECT_EQ(descriptor.at(0), dir.path().string());
    EXPECT_EQ(header.at(0), "Path=" + dir.path().string());
    // The project file says what the folder holds.
    TProject saved("", "", "", 1, 1);
    ASSERT_TRUE(saved.LoadFromFile(dir / "p.vpj"));
    EXPECT_EQ(ProjectLines(saved), ProjectLines(p));
    const Path& path = GetParam();
    if (path.changesCT) {
        // The structure's CT number inside it: the CT changed, its dose and
        // s3's claim on it went.
        EXPECT_TRUE(vtest::readFile(dir / "p.ctvb") != oldCT);
        int64_t inside = 0, filled = 0;
        for (int k = 0; k < ct.SizeZ; ++k)
            for (int j = 0; j < ct.SizeY; ++j)
                for (int i = 0; i < ct.SizeX; ++i)
                    if (sv.GetStrucValueAtVoxel(i, j, k, 0)) {
                        ++inside;
                        filled += ct.ct()[i + int64_t(j) * ct.SizeX + int64_t(k) * ct.SizeX * ct.SizeY] == 1001;
                    }
        EXPECT_GT(inside, 1000);
        EXPECT_EQ(filled, inside);
        EXPECT_FALSE(saved.QueryStatus(Segments::s3, StatusCalculated));
        EXPECT_TRUE(saved.QueryStatus(Segments::s3, StatusActive));
        for (const char* f : {"p-dose.f0", "ps3.log"}) EXPECT_FALSE(fs::exists(dir / f)) << f;
        // The geometry of the old CT: gone, or made anew for the new one.
        EXPECT_EQ(fs::exists(dir / "p.vox"), path.segment);
        EXPECT_EQ(fs::exists(dir / "p.seg"), path.segment);
        if (path.segment) {
            EXPECT_TRUE(vtest::readFile(dir / "p.vox") != oldVox);
        }
    } else {
        EXPECT_TRUE(vtest::readFile(dir / "p.ctvb") == oldCT);
        EXPECT_TRUE(vtest::readFile(dir / "p.vox") == oldVox);
        EXPECT_TRUE(saved.QueryStatus(Segments::s3, StatusCalculated));
        EXPECT_EQ(vtest::readFile(dir / "p-dose.f0"), "old p-dose.f0");
    }
    // Nothing of the staging is left.
    for (const auto& e : fs::directory_iterator(dir.path())) EXPECT_TRUE(e.is_regular_file()) << e.path();
}

INSTANTIATE_TEST_SUITE_P(Paths, StructCommitTest,
                         ::testing::Values(Path{"MacroStructuresOnly", true, false, false, MacroStructuresOnly},
                                           Path{"MacroFillBody", true, true, false, MacroFillBody},
                                           Path{"MacroFillBodySegmented", true, true, true, MacroFillBodySegmented},
                                           Path{"DialogModifyCT", false, true, false, DialogModifyCT}),
                         [](const ::testing::TestParamInfo<Path>& i) { return std::string(i.param.name); });

} // namespace
