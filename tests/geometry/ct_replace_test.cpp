// A new CT (DICOM import, slab phantom) on a real project that holds a CT
// model, structures, a geometry and a dose: in the dialog and the macro
// paths, the new CT data are committed with the project file or not at all,
// and the old data go only once the project file no longer claims them.
#include "geometry/CTImport.h"
#include "geometry/DicomHelpers.h"
#include "geometry/ProjectCTImport.h"
#include "geometry/SlabPhantom.h"

#include "geometry_testing.h"
#include "model/MacroScript.h"
#include "model/Messages.h"
#include "model/Project.h"
#include "model/StagedFile.h"
#include "model/StagedMove.h"
#include "support/killpoints.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <ostream>

using namespace voren;
namespace fs = std::filesystem;

namespace {

MaterialListData Mat(const std::string& name, double density) {
    MaterialListData m;
    m.Name = name;
    m.FileExt = name + ".mat";
    m.density = density;
    return m;
}

std::vector<std::string> SeriesFiles() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(vtest::fixturesDir() / "ctseries" / "hfs"))
        out.push_back(e.path().string());
    std::sort(out.begin(), out.end());
    return out;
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
    // Runs the path; whether it reported success.
    bool (*run)(TProject&);
};

void PrintTo(const Path& p, std::ostream* os) {
    *os << p.name;
}

bool SlabDialog(TProject& p) {
    ProjectSlabPhantom adapter(p);
    TSlabPhantom s;
    s.FormShow();
    s.SetSizeX("4");
    s.SetSizeY("4");
    s.SetBinX("1");
    s.SetBinY("1");
    s.SetBinZ("1");
    s.AddSlab(Mat("Water", 1.0));
    s.SetThickness(0, "2");
    return s.Ok(adapter) == TSlabPhantom::OkResult::Built;
}

bool SlabMacro(TProject& p) {
    ProjectSlabPhantom adapter(p);
    SavingWindow window(p);
    TSlabPhantom s;
    return s.Auto_Process(adapter, {4, 4, 1, 1, 1, 2}, {"water"});
}

bool CTDialog(TProject& p) {
    ProjectCTImport adapter(p);
    TDicomImport dlg(adapter);
    dlg.FormShow();
    dlg.Files = SeriesFiles();
    dlg.StartImport();
    dlg.Options.Reduce = false;
    return dlg.ImportBtnClick();
}

bool CTMacroWithoutGeometry(TProject& p) {
    ProjectCTImport adapter(p);
    TSCRIPTparams params;
    ScopedScriptParams scope(params);
    params.SP_Macomm = std::string(script::OK);
    return ImportCTCommand(adapter, vtest::fixturesDir() / "ctseries" / "hfs");
}

class CTReplaceTest : public ::testing::TestWithParam<Path> {
protected:
    void SetUp() override {
        rec = std::make_unique<gtest_geo::RecordingUi>(GetParam().macro);
        rec->ui.Answers = {Answer::Yes}; // the dialogs' question before a CT is replaced
        p.Path = dir.path().string();
        p.Patient.Model = pmCT;
        for (Segments s : {Segments::s1, Segments::s2}) p.ChangeStatusF(s, true, false, false);
        p.ChangeStatusF(Segments::s3, true, true, true);
        p.Linac().Field(0).Jaws.Move(3, 4, 5, 6);
        p.Linac().CommonIso = {7, 8, 9};
        for (const char* f : {"p.ctvh", "p.ctvb", "p.sth", "p.stb", "p.seg", "p.dspt", "p.vox", "p-dose.f0",
                              "ps3.log", "p-ixdicom.dta"})
            vtest::writeFile(dir / f, std::string("old ") + f);
        ASSERT_TRUE(p.SaveToFile());
    }

    gtest_geo::ProgramFolder program;
    std::unique_ptr<gtest_geo::RecordingUi> rec;
    vtest::TempDir dir;
    TProject p{"p", "P", (dir / "p.vpj").string(), 6, 2};
};

TEST_P(CTReplaceTest, AFailedSaveLeavesTheFilesAndTheProjectAsTheyWere) {
    // A folder where the project file must go: the save fails at its rename.
    fs::remove(dir / "p.vpj");
    fs::create_directory(dir / "p.vpj");
    const auto before = Entries(dir.path());
    const auto lines = ProjectLines(p);

    EXPECT_FALSE(GetParam().run(p));

    const auto errors = rec->Errors();
    EXPECT_TRUE(std::any_of(errors.begin(), errors.end(),
                            [](const std::string& e) { return e.rfind("Error: Cannot save the project: ", 0) == 0; }));
    const auto after = Entries(dir.path());
    EXPECT_TRUE(after == before);
    for (const auto& [name, content] : before)
        if (!after.count(name)) ADD_FAILURE() << "gone: " << name;
        else if (after.at(name) != content) ADD_FAILURE() << "changed: " << name;
    for (const auto& [name, content] : after)
        if (!before.count(name)) ADD_FAILURE() << "new: " << name;
    EXPECT_EQ(ProjectLines(p), lines);
    EXPECT_EQ(p.Linac().Field(0).Jaws.x1, 3);
    EXPECT_TRUE(p.QueryStatus(Segments::s3, StatusCalculated));
}

TEST_P(CTReplaceTest, ASavedReplacementTakesTheOldDataOnlyAfterTheProjectFile) {
    ASSERT_TRUE(GetParam().run(p)) << (rec->Errors().empty() ? "" : rec->Errors().front());

    // The new CT, with the project file that says what it holds.
    TCTVolume ct(dir.path().string(), "p");
    ct.LoadFromFile();
    EXPECT_EQ(ct.Error, 0);
    EXPECT_EQ(ct.SizeX, GetParam().name[0] == 'S' ? 4 : 24);
    EXPECT_EQ(fs::exists(dir / "p.vox"), std::string(GetParam().name) != "CTMacroWithoutGeometry");
    TProject saved("", "", "", 1, 1);
    ASSERT_TRUE(saved.LoadFromFile(dir / "p.vpj"));
    EXPECT_EQ(saved.Patient.Model, pmCT);
    EXPECT_FALSE(saved.QueryStatus(Segments::s3, StatusSimulated));
    EXPECT_EQ(ProjectLines(saved), ProjectLines(p));
    // The old data that came back with nothing new: gone.
    for (const char* f : {"p.sth", "p.stb", "p-dose.f0", "ps3.log"}) EXPECT_FALSE(fs::exists(dir / f)) << f;
    // Nothing of the staging is left.
    for (const auto& e : fs::directory_iterator(dir.path())) EXPECT_TRUE(e.is_regular_file()) << e.path();
}

// A program killed before any file call of the replacement: at the next
// open of the project its file and its data agree, old with old or new with
// new, nothing else is lost and nothing of the staging or the save is left.
// Each kill is the folder copied before that call.
TEST_P(CTReplaceTest, AKillBeforeAnyFileCallIsSettledWhenTheProjectIsOpenedNext) {
    const auto before = Entries(dir.path());
    vtest::TempDir kills;
    vtest::KillPoints points(dir.path(), kills.path());
    bool done = false;
    points.Run([&] { done = GetParam().run(p); });
    ASSERT_TRUE(done) << (rec->Errors().empty() ? "" : rec->Errors().front());
    const auto after = Entries(dir.path());
    ASSERT_NE(after.at("p.vpj"), before.at("p.vpj"));
    ASSERT_GT(points.Calls().size(), 10u);

    for (std::size_t i = 0; i < points.Calls().size(); ++i) {
        SCOPED_TRACE("killed before " + points.Calls()[i]);
        TProject opened("", "", "", 1, 1);
        ASSERT_TRUE(opened.LoadFromFile(points.Copy(i) / "p.vpj"));
        auto now = Entries(points.Copy(i));
        // The lock file of the program that had it open.
        now.erase("p.vpj.lock");
        const auto& end = points.CommittedBefore(i, dir / "p.vpj") ? after : before;
        EXPECT_TRUE(now == end);
        for (const auto& [name, content] : end)
            if (!now.count(name))
                ADD_FAILURE() << "gone: " << name;
            else if (now.at(name) != content)
                ADD_FAILURE() << "changed: " << name;
        for (const auto& [name, content] : now)
            if (!end.count(name)) ADD_FAILURE() << "new: " << name;
    }
    EXPECT_TRUE(points.CommittedBefore(points.Calls().size(), dir / "p.vpj"));
}

// DICOM reference data waiting for the project's next save (a plan
// import's) go with the replacement's project file: a CT import's own data
// take their place, keeping the record of how the plan's isocentres were
// placed; a slab phantom, which brings none, commits them. A replacement
// whose save fails keeps them waiting; one killed before any file call
// leaves the old project file with the old data or the new with the new.
TEST_P(CTReplaceTest, ReferenceDataWaitingForTheSaveGoWithTheReplacement) {
    dicom::DICOMInternalData planned = dicom::DefaultDICOMInternalData();
    planned.ixPatientLName = "Planned";
    planned.ixPlanIns = "1.2.3.9";
    planned.ixPlanFrame = "2";
    dicom::SetPendingDICOMInternalData(p, planned);
    const bool ct = GetParam().name[0] == 'C';

    fs::rename(dir / "p.vpj", dir / "p.saved");
    fs::create_directory(dir / "p.vpj");
    EXPECT_FALSE(GetParam().run(p));
    EXPECT_EQ(p.PendingFiles, (std::map<std::string, std::string>{
                                  {std::string(dicom::DICOMInternalDataSuffix), dicom::DICOMInternalDataText(planned)}}));
    EXPECT_EQ(vtest::readFile(dir / "p-ixdicom.dta"), "old p-ixdicom.dta");
    fs::remove(dir / "p.vpj");
    fs::rename(dir / "p.saved", dir / "p.vpj");
    rec->ui.Answers = {Answer::Yes};

    const auto before = Entries(dir.path());
    vtest::TempDir kills;
    vtest::KillPoints points(dir.path(), kills.path());
    bool done = false;
    points.Run([&] { done = GetParam().run(p); });
    ASSERT_TRUE(done) << (rec->Errors().empty() ? "" : rec->Errors().front());
    EXPECT_TRUE(p.PendingFiles.empty());
    dicom::DICOMInternalData saved;
    ASSERT_TRUE(dicom::LoadDICOMInternalData(dir / "p", saved));
    if (ct) {
        EXPECT_NE(saved.ixPatientLName, "Planned");
        EXPECT_FALSE(saved.ixFrameUID.empty());
        EXPECT_EQ(saved.ixPlanIns, "");
        EXPECT_EQ(saved.ixPlanFrame, "2");
    } else {
        EXPECT_EQ(dicom::DICOMInternalDataText(saved), dicom::DICOMInternalDataText(planned));
    }
    const auto after = Entries(dir.path());
    for (std::size_t i = 0; i < points.Calls().size(); ++i) {
        SCOPED_TRACE("killed before " + points.Calls()[i]);
        TProject opened("", "", "", 1, 1);
        ASSERT_TRUE(opened.LoadFromFile(points.Copy(i) / "p.vpj"));
        auto now = Entries(points.Copy(i));
        now.erase("p.vpj.lock");
        const bool committed = points.CommittedBefore(i, dir / "p.vpj");
        EXPECT_EQ(now.at("p.vpj"), (committed ? after : before).at("p.vpj"));
        EXPECT_EQ(now.at("p-ixdicom.dta"), (committed ? after : before).at("p-ixdicom.dta"));
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, CTReplaceTest,
                         ::testing::Values(Path{"SlabDialog", false, SlabDialog}, Path{"SlabMacro", true, SlabMacro},
                                           Path{"CTDialog", false, CTDialog},
                                           Path{"CTMacroWithoutGeometry", true, CTMacroWithoutGeometry}),
                         [](const ::testing::TestParamInfo<Path>& i) { return std::string(i.param.name); });

} // namespace
