/*
 * Checks how the data-exchange file DEX.xml is written, updated, read back and handled on failure,
 * together with the XML parser and writer beneath it. Most tests build a TDataEx on a temporary
 * folder, call its setters and look at the file after each update: as exact text, through the
 * project's own parser, or through xmllint as an independent second opinion. The reading tests use
 * TDataEx::CreateFromFile, which returns an object and raises IntErr on bad input. The failure
 * tests take away space or folder rights and compare what is left on disk with what the console
 * said. The XmlDoc tests at the end need neither the fixture nor a file.
 */
#include "model/UiServices.h"
#include "shell/DataEx.h"
#include "shell/MacroState.h"
#include "shell/XmlDoc.h"
#include "support/testsupport.h"
#include "support/write_failure.h"
#include "support/runtool.h"

#include <gtest/gtest.h>

#include <functional>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace voren;

namespace {

// Reads the file from disk at each call, so a text taken before an update does not show it.
std::string Dex(const vtest::TempDir& dir) {
    return vtest::readFile(dir / "DEX.xml");
}

// The text of the first element `name` of the file (by our own parser).
std::string Field(const std::string& text, const std::string& name) {
    xml::Document doc;
    EXPECT_TRUE(xml::Parse(text, doc));
    // A failed parse leaves no root, and EXPECT_TRUE above does not stop the helper. The marker
    // text avoids a null dereference and makes the caller's comparison fail with a readable value.
    if (!doc.root) return "<no root>";
    std::vector<xml::Node*> found;
    doc.root->FindAll(name, found);
    // The marker keeps an absent element apart from an empty one, whose text is the empty string.
    return found.empty() ? "<missing>" : found.front()->Text();
}

// Despite the name this tests well-formedness only: --noout parses without printing, and no schema
// or DTD is asked for. The ASSERT leaves this helper, not the test that called it, so the test
// goes on after a missing xmllint.
void ExpectValidXml(const fs::path& file) {
    const auto r = vtest::RunTool("/usr/bin/xmllint", {"--noout", file.string()}, file.parent_path());
    ASSERT_TRUE(r.started) << "xmllint (Debian libxml2-utils) is needed";
    EXPECT_EQ(r.exitCode, 0) << r.output;
}

std::string XPath(const fs::path& file, const std::string& expr) {
    const auto r = vtest::RunTool("/usr/bin/xmllint", {"--xpath", expr, file.string()}, file.parent_path());
    EXPECT_EQ(r.exitCode, 0) << r.output;
    std::string out = r.output;
    // Takes off at most one newline, the one xmllint prints after a result, so that callers can
    // compare with the bare value.
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

class DataExTest : public ::testing::Test {
protected:
    // Must stay declared before scope, which is built from it: members are constructed in this
    // order and destroyed in reverse, so the scope ends while the services still exist.
    HeadlessUiServices ui;
    ScopedUiServices scope{ui};
    vtest::TempDir dir;
};

// The constructor alone already writes a complete file, with status 3 and the message None, before
// any setter runs. Its second argument fills both ProjectName and exProjectName; they differ only
// once dexeProjName is changed. Date, time and version vary between runs, so the expected text
// takes them from the object.
TEST_F(DataExTest, FreshFileHasTheExactLayout) {
    TDataEx d(dir.path().string(), "/data/projects/P1", "/data/macros/run.vmc");
    EXPECT_EQ(d.dexfname, (dir / "DEX.xml").string());
    const std::string text = Dex(dir);
    const std::string expected = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                 "<?xml-stylesheet type=\"text/xsl\" href=\"c:\\VOREN\\dex.xsl\"?>\n"
                                 "<VORENDataExchangeFile>\n"
                                 "  <Prefix>\n"
                                 "    <ProjectName>/data/projects/P1</ProjectName>\n"
                                 "    <exProjectName>/data/projects/P1</exProjectName>\n"
                                 "    <MacroName>/data/macros/run.vmc</MacroName>\n"
                                 "    <creation_date>" +
                                 d.dexDate +
                                 "</creation_date>\n"
                                 "    <creation_time>" +
                                 d.dexTime +
                                 "</creation_time>\n"
                                 "    <voren_version>" +
                                 d.dexVersion +
                                 "</voren_version>\n"
                                 "    <Status>3</Status>\n"
                                 "    <ErrorMsg>None</ErrorMsg>\n"
                                 "  </Prefix>\n"
                                 "</VORENDataExchangeFile>\n";
    EXPECT_EQ(text, expected);
    EXPECT_FALSE(d.dexDate.empty());
    EXPECT_FALSE(d.dexTime.empty());
    // Four version parts mean three dots, as in 1.2.3.4. Each comparison adds 0 or 1.
    int dots = 0;
    for (char c : d.dexVersion) dots += c == '.';
    EXPECT_EQ(dots, 3) << d.dexVersion;
    ExpectValidXml(dir / "DEX.xml");
    EXPECT_EQ(XPath(dir / "DEX.xml", "string(/VORENDataExchangeFile/Prefix/Status)"), "3");
    EXPECT_FALSE(d.WriteFailed());
}

// Members such as dexeProjName and dexVersion are plain data: assigning them changes nothing on
// disk until the next setter rewrites the prefix. The creation date and time are the exception, as
// a later change of dexDate does not reach the file.
TEST_F(DataExTest, ErrorMessagesAndStatusRewriteThePrefixOnly) {
    TDataEx d(dir.path().string(), "P & <1>", "m.vmc");
    // Copied now because dexDate is overwritten further down, and the file must still show the
    // first value.
    const std::string date = d.dexDate, time = d.dexTime;
    // Holds every character that needs care in markup, plus letters outside ASCII. Both parsers
    // have to give back the same text, so a mistake shared by our writer and our reader would
    // still show.
    d.SetErrMsg("Error: DICOM-CT files not found! <\"x\" & 'y'> Größe");
    std::string text = Dex(dir);
    EXPECT_EQ(Field(text, "Status"), "3");
    EXPECT_EQ(Field(text, "ErrorMsg"), "Error: DICOM-CT files not found! <\"x\" & 'y'> Größe");
    EXPECT_EQ(Field(text, "ProjectName"), "P & <1>");
    ExpectValidXml(dir / "DEX.xml");
    EXPECT_EQ(XPath(dir / "DEX.xml", "string(//ErrorMsg)"),
              "Error: DICOM-CT files not found! <\"x\" & 'y'> Größe");

    // An empty message is stored as None, the same text a fresh file carries, so an earlier error
    // can be cleared.
    d.SetErrMsg("");
    EXPECT_EQ(Field(Dex(dir), "ErrorMsg"), "None");
    d.dexeProjName = "/ext/project";
    d.dexVersion = "9.9.9.9";
    d.dexDate = "changed";
    d.SetStatus(dex::StoppedByUser);
    text = Dex(dir);
    EXPECT_EQ(Field(text, "Status"), "-2");
    EXPECT_EQ(Field(text, "exProjectName"), "/ext/project");
    EXPECT_EQ(Field(text, "voren_version"), "9.9.9.9");
    // The creation date and time never change.
    EXPECT_EQ(Field(text, "creation_date"), date);
    EXPECT_EQ(Field(text, "creation_time"), time);
}

// Follows the life of the current file: with none set, an error line has nowhere to go; once set,
// NoteMacroErrorLine puts the line into ErrorMsg; after SetCurrentDataEx(nullptr) the file stays
// on disk with its last message and later lines do not change it.
TEST_F(DataExTest, ErrorLinesOfTheConsoleReachTheRunningFile) {
    InitMacroEngine();
    MacroOutput("Error: before any run", false, koError); // no file: nothing happens
    // The file is handed over as a unique_ptr, so the test keeps no pointer and checks the result
    // on disk.
    SetCurrentDataEx(std::make_unique<TDataEx>(dir.path().string(), "P", "M"));
    MacroOutput("a warning", false, koWarning);
    EXPECT_EQ(Field(Dex(dir), "ErrorMsg"), "None");
    // The headless console of the services does not know the file; the
    // shell's consoles call NoteMacroErrorLine.
    NoteMacroErrorLine("Error: Wrong stop condition");
    EXPECT_EQ(Field(Dex(dir), "ErrorMsg"), "Error: Wrong stop condition");
    // Noting an error changes the message alone. The status stays 3 until somebody calls
    // SetStatus.
    EXPECT_EQ(Field(Dex(dir), "Status"), "3");
    SetCurrentDataEx(nullptr);
    NoteMacroErrorLine("Error: after the run");
    EXPECT_EQ(Field(Dex(dir), "ErrorMsg"), "Error: Wrong stop condition");
    DoneMacroEngine();
}

TEST_F(DataExTest, TablesAreAppendedInOrderWithThreeDecimals) {
    TDataEx d(dir.path().string(), "P", "M");
    TXMLData g;
    g.res_type = "VEX_GAMMA";
    // An empty region_id is written as a self-closed element, while the region_type left unset
    // here comes out as Unknown.
    g.region_id = "";
    g.dose_mode = "DM_LOCAL";
    g.setting = {3.0, 0.3, 1, 70, 0};
    // Chosen to show the fixed three decimals: 12.3456 rounds to 12.346, 1234.5 is padded to
    // 1234.500, and 1e-4 becomes 0.000 instead of an exponent form.
    g.results = {12.3456, 0, -1.5, 1234.5, 1e-4};
    d.AddDataTable(g);
    TXMLData pa;
    pa.res_type = "VEX_PA";
    pa.region_id = "PTV";
    pa.region_type = "PTV";
    pa.dose_mode = "DM_GLOBAL";
    pa.results[0] = 0.98765;
    d.AddDataTable(pa);
    // Rewriting the prefix after the tables were added must leave them in place; the checks below
    // read the file after this call.
    d.SetStatus(dex::Finished);

    const std::string text = Dex(dir);
    const std::string firstTable = "  <Table>\n"
                                   "    <data_type>VEX_GAMMA</data_type>\n"
                                   "    <region_id/>\n"
                                   "    <region_type>Unknown</region_type>\n"
                                   "    <dose_mode>DM_LOCAL</dose_mode>\n"
                                   "    <setting-0>3.000</setting-0>\n"
                                   "    <setting-1>0.300</setting-1>\n"
                                   "    <setting-2>1.000</setting-2>\n"
                                   "    <setting-3>70.000</setting-3>\n"
                                   "    <setting-4>0.000</setting-4>\n"
                                   "    <result-0>12.346</result-0>\n"
                                   "    <result-1>0.000</result-1>\n"
                                   "    <result-2>-1.500</result-2>\n"
                                   "    <result-3>1234.500</result-3>\n"
                                   "    <result-4>0.000</result-4>\n"
                                   "  </Table>\n";
    const auto at = text.find(firstTable);
    ASSERT_NE(at, std::string::npos) << text;
    // The order in the file is prefix, first table, second table. PTV occurs only in the second
    // one, so its position gives the order of the two.
    EXPECT_GT(at, text.find("</Prefix>"));
    EXPECT_GT(text.find("<region_id>PTV</region_id>"), at);
    EXPECT_EQ(Field(text, "Status"), "4");
    ExpectValidXml(dir / "DEX.xml");
    EXPECT_EQ(XPath(dir / "DEX.xml", "count(/VORENDataExchangeFile/Table)"), "2");
    // XPath counts from 1, so Table[2] is the one with 0.98765, rounded to 0.988.
    EXPECT_EQ(XPath(dir / "DEX.xml", "string(/VORENDataExchangeFile/Table[2]/result-0)"), "0.988");
}

TEST_F(DataExTest, ReadsBackWhatItWrote) {
    {
        TDataEx d(dir.path().string(), "/p/P1", "macro.vmc");
        for (int i = 0; i < 3; ++i) {
            TXMLData t;
            t.res_type = "VEX_PA";
            t.region_id = "S" + std::to_string(i);
            t.region_type = i ? "ORGAN" : "";
            t.dose_mode = "DM_GLOBAL";
            for (int k = 0; k < 5; ++k) {
                // Multiples of 0.25 and 0.5 need at most two decimals and are exact in binary, so
                // they survive the three decimals of the file unchanged. For i = 2 and k = 4 the
                // setting is 3.0 and the result -4.0.
                t.setting[static_cast<std::size_t>(k)] = i + k * 0.25;
                t.results[static_cast<std::size_t>(k)] = -i - k * 0.5;
            }
            d.AddDataTable(t);
        }
        d.SetErrMsg("Error: External project file not found");
        d.SetStatus(dex::AbortedByError);
    }
    // The writer has gone out of scope, so what is compared here can only come from the file.
    auto r = TDataEx::CreateFromFile(dir.path().string());
    EXPECT_FALSE(r->IntErr);
    EXPECT_EQ(r->dexProjName, "/p/P1");
    EXPECT_EQ(r->dexeProjName, "/p/P1");
    EXPECT_EQ(r->dexMacName, "macro.vmc");
    EXPECT_EQ(r->dexStatus, -1);
    EXPECT_EQ(r->dexErrMsg, "Error: External project file not found");
    EXPECT_EQ(r->dexVersion, TDataEx::FourPartVersion());
    EXPECT_TRUE(r->dexDate.empty()); // not read back
    ASSERT_EQ(r->dexTableCount, 3);
    for (int i = 0; i < 3; ++i) {
        const TXMLData& t = r->dexTables[static_cast<std::size_t>(i)];
        EXPECT_EQ(t.region_id, "S" + std::to_string(i));
        // The empty type of table 0 was written as Unknown and is read back as that word, not as
        // an empty string.
        EXPECT_EQ(t.region_type, i ? "ORGAN" : "Unknown");
        EXPECT_EQ(t.dose_mode, "DM_GLOBAL");
        for (int k = 0; k < 5; ++k) {
            EXPECT_DOUBLE_EQ(t.setting[static_cast<std::size_t>(k)], i + k * 0.25);
            EXPECT_DOUBLE_EQ(t.results[static_cast<std::size_t>(k)], -i - k * 0.5);
        }
    }
}

// A result without a value (the pass rate of a gamma that analysed no point)
// keeps its element, empty, and reads back as no value, not as 0 or an error.
TEST_F(DataExTest, AResultWithoutAValueIsAnEmptyElement) {
    {
        TDataEx d(dir.path().string(), "P", "M");
        TXMLData g;
        g.res_type = "VEX_GAMMA";
        g.results = {0, 0, dex::NoValue, dex::NoValue, 1.5};
        d.AddDataTable(g);
    }
    const std::string text = Dex(dir);
    // The text is searched as well because an XPath string() gives an empty result for a missing
    // element too. Only this check shows that result-2 and result-3 are still there.
    EXPECT_NE(text.find("    <result-1>0.000</result-1>\n"
                        "    <result-2/>\n"
                        "    <result-3/>\n"
                        "    <result-4>1.500</result-4>\n"),
              std::string::npos)
        << text;
    ExpectValidXml(dir / "DEX.xml");
    EXPECT_EQ(XPath(dir / "DEX.xml", "string(/VORENDataExchangeFile/Table[1]/result-2)"), "");
    auto r = TDataEx::CreateFromFile(dir.path().string());
    EXPECT_FALSE(r->IntErr);
    ASSERT_EQ(r->dexTableCount, 1);
    const auto& res = r->dexTables[0].results;
    // A true zero next to the missing values: the reader must tell 0.000, a value, from an empty
    // element, which is none.
    EXPECT_EQ(res[1], 0.0);
    EXPECT_FALSE(dex::HasValue(res[2]));
    EXPECT_FALSE(dex::HasValue(res[3]));
    EXPECT_EQ(res[4], 1.5);
}

TEST_F(DataExTest, ReaderTakesSettingsInIndexOrderAndFlagsBadInput) {
    const std::string head =
        "<?xml version=\"1.0\"?>\n<VORENDataExchangeFile><Prefix><Status>4</Status></Prefix>";
    // Settings are accepted only at the index expected next. Index 0 is awaited when setting-1
    // with 2 comes, so it is passed over; setting-0 gives 1, and then the second setting-1 is due
    // and gives 5. The result x is no number: it leaves 0 and raises IntErr, but result-1 is still
    // read.
    vtest::writeFile(dir / "DEX.xml",
                     head + "<Table><data_type>VEX_GAMMA</data_type>"
                            "<setting-1>2</setting-1><setting-0>1</setting-0><setting-1>5</setting-1>"
                            "<result-0>x</result-0><result-1>7.5</result-1></Table>"
                            "</VORENDataExchangeFile>");
    auto r = TDataEx::CreateFromFile(dir.path().string());
    EXPECT_EQ(r->dexStatus, 4);
    ASSERT_EQ(r->dexTableCount, 1);
    const TXMLData& t = r->dexTables[0];
    EXPECT_EQ(t.setting[0], 1.0);
    EXPECT_EQ(t.setting[1], 5.0); // the setting-1 before setting-0 was skipped
    EXPECT_EQ(t.results[0], 0.0); // bad number
    EXPECT_EQ(t.results[1], 7.5);
    EXPECT_TRUE(r->IntErr);

    // No file, a damaged file, a bad status.
    vtest::TempDir empty;
    EXPECT_TRUE(TDataEx::CreateFromFile(empty.path().string())->IntErr);
    // The table and the root are never closed, so the file as a whole does not parse.
    vtest::writeFile(dir / "DEX.xml", head + "<Table>");
    EXPECT_TRUE(TDataEx::CreateFromFile(dir.path().string())->IntErr);
    vtest::writeFile(dir / "DEX.xml",
                     "<VORENDataExchangeFile><Prefix><Status>run</Status><MacroName>m</MacroName>"
                     "</Prefix></VORENDataExchangeFile>");
    // A status that is no number gives 0 and the error flag, yet the elements after it are still
    // taken, as the macro name shows.
    auto bad = TDataEx::CreateFromFile(dir.path().string());
    EXPECT_TRUE(bad->IntErr);
    EXPECT_EQ(bad->dexStatus, 0);
    EXPECT_EQ(bad->dexMacName, "m");
}

// Of 200 tables the first 128 are kept, numbers 0 to 127 in file order. The rest are dropped
// without raising IntErr, so a caller cannot learn from the flag that there were more.
TEST_F(DataExTest, ReaderHoldsAtMost128Tables) {
    std::string text = "<VORENDataExchangeFile><Prefix/>";
    for (int i = 0; i < 200; ++i) text += "<Table><region_id>" + std::to_string(i) + "</region_id></Table>";
    text += "</VORENDataExchangeFile>";
    vtest::writeFile(dir / "DEX.xml", text);
    auto r = TDataEx::CreateFromFile(dir.path().string());
    EXPECT_FALSE(r->IntErr);
    EXPECT_EQ(r->dexTableCount, 128);
    ASSERT_EQ(r->dexTables.size(), 128u);
    EXPECT_EQ(r->dexTables[127].region_id, "127");
}

TEST_F(DataExTest, EveryUpdateReplacesTheFileWhole) {
    TDataEx d(dir.path().string(), "P", "M");
    // A reader holding the old file keeps a complete old file.
    ASSERT_EQ(::link((dir / "DEX.xml").c_str(), (dir / "held.xml").c_str()), 0);
    // The hard link gives the old file a second name. Writing in place would change both names to
    // 4; a new file moved over DEX.xml leaves held.xml at 3.
    d.SetStatus(dex::Finished);
    EXPECT_EQ(Field(vtest::readFile(dir / "held.xml"), "Status"), "3");
    EXPECT_EQ(Field(Dex(dir), "Status"), "4");
    // No temporary file is left behind.
    int files = 0;
    for (const auto& e : fs::directory_iterator(dir.path())) files += e.is_regular_file();
    // DEX.xml and held.xml. A third regular file would be a leftover of the replacement.
    EXPECT_EQ(files, 2);
}

TEST_F(DataExTest, AFileRemovedDuringTheRunIsWrittenAnew) {
    TDataEx d(dir.path().string(), "P", "M");
    TXMLData t;
    t.res_type = "VEX_GAMMA";
    d.AddDataTable(t);
    fs::remove(dir / "DEX.xml");
    // The object holds the tables itself, so a setter can build the whole file again when the one
    // on disk is gone. The table added before the removal must be back.
    d.SetErrMsg("Error: late");
    std::string text = Dex(dir);
    EXPECT_EQ(Field(text, "ErrorMsg"), "Error: late");
    EXPECT_EQ(Field(text, "data_type"), "VEX_GAMMA");
    vtest::writeFile(dir / "DEX.xml", "<VORENDataExchangeFile><Prefix>"); // damaged
    // The file on disk is now broken, and the update must not depend on it: the count of 2 is the
    // table added earlier plus this one.
    d.AddDataTable(t);
    ExpectValidXml(dir / "DEX.xml");
    EXPECT_EQ(XPath(dir / "DEX.xml", "count(//Table)"), "2");
    EXPECT_FALSE(d.WriteFailed());
}

// Three writes fail here, those of the constructor, SetErrMsg and SetStatus, but the console gets
// one warning. None of them may throw, as a lost exchange file must not end the run.
TEST_F(DataExTest, AnUnwritableFolderIsReportedOnceAndTheRunGoesOn) {
    // Set before the object is made, because the constructor's own write already fails and
    // reports.
    ui.SetMacroMode(true);
    const std::string missing = (dir / "no" / "such" / "folder").string();
    std::unique_ptr<TDataEx> d;
    ASSERT_NO_THROW(d = std::make_unique<TDataEx>(missing, "P", "M"));
    EXPECT_TRUE(d->WriteFailed());
    EXPECT_FALSE(d->WriteError().empty());
    d->SetErrMsg("Error: x");
    d->SetStatus(dex::AbortedByError);
    ASSERT_EQ(ui.ConsoleLog.Lines.size(), 1u);
    EXPECT_EQ(ui.ConsoleLog.Lines[0].Kind, koWarning);
    EXPECT_NE(ui.ConsoleLog.Lines[0].Text.find("DEX.xml"), std::string::npos);
}

TEST_F(DataExTest, AFileThatCannotBeWrittenAnewGoesAndComesBackWhole) {
    ui.SetMacroMode(true);
    TDataEx d(dir.path().string(), "P", "M");
    TXMLData t;
    t.res_type = "VEX_GAMMA";
    d.AddDataTable(t);
    // Nothing fits; then part of the file fits. The file there shows an
    // earlier state: it goes (no temporary file stays), and the console says so.
    for (rlim_t limit : {rlim_t{8}, rlim_t{256}}) {
        // Writes a complete file again, since the previous round ended with DEX.xml removed.
        // Without it the second limit would start from an empty folder.
        d.SetStatus(dex::Running);
        ASSERT_TRUE(fs::exists(dir / "DEX.xml"));
        // What the lambda does to d and to the console does not reach this test's own objects:
        // afterwards d has not failed and still holds one table. Each round therefore begins with
        // an empty console. The code 2 means no failure or not exactly one line, 3 a wrong text, 0
        // success.
        EXPECT_EQ(vtest::WithFileSizeLimit(limit,
                                           [&] {
                                               d.SetErrMsg("Error: a message that makes the file longer");
                                               d.AddDataTable(t);
                                               if (!d.WriteFailed() || ui.ConsoleLog.Lines.size() != 1) return 2;
                                               const std::string& line = ui.ConsoleLog.Lines[0].Text;
                                               return line.find("could not be written") != std::string::npos &&
                                                              line.find("the old file was removed") != std::string::npos
                                                          ? 0
                                                          : 3;
                                           }),
                  0)
            << limit;
        // An empty snapshot means that neither the outdated DEX.xml nor a partly written temporary
        // file was left.
        EXPECT_TRUE(vtest::Snapshot(dir.path()).empty()) << limit;
    }
    EXPECT_FALSE(d.WriteFailed());
    d.SetErrMsg("Error: written");
    EXPECT_EQ(Field(Dex(dir), "ErrorMsg"), "Error: written");
    // One table, the one added before the loop; those added under the size limit are not in this
    // object.
    EXPECT_EQ(XPath(dir / "DEX.xml", "count(//Table)"), "1");
}

// Where DEX.xml can be neither replaced nor removed (a folder the user of
// the run may not write), it is emptied only where it is a plain file with
// one name, the user's own or a colleague's that the user may write; never
// through a second name of a file outside the project or a symbolic link.
// The failure is reported either way. (Run as root, the run is a process of
// another user, nobody.)
TEST_F(DataExTest, AFileThatCannotBeRemovedIsEmptiedOnlyWhereItIsAPlainFileWithOneName) {
    const bool root = ::geteuid() == 0;
    // Root ignores folder permissions, so a run as root would never meet the failure. The number
    // 65534 is the usual id of nobody.
    const uid_t user = root ? 65534 : ::geteuid();
    // The other user has to be able to enter the temporary folder to reach the project below it.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    const fs::path project = dir / "project", outside = dir / "outside";
    const fs::path dex = project / "DEX.xml", precious = outside / "precious.xml";
    // The run's console warning, from a process of `user`.
    const auto run = [&] {
        // The child's console and members are its own memory, so its result comes back as text
        // through a pipe.
        int out[2];
        if (::pipe(out) != 0) return std::string("<no pipe>");
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(out[0]);
            // The order matters: once setuid has given up root, the process may no longer change
            // its groups. A failure ends the child with 1, which the parent turns into a marker
            // text.
            if (root && (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0)) ::_exit(1);
            ui.SetMacroMode(true);
            std::string said;
            {
                // The constructor's write is the whole run under test. The block ends the object
                // before the result is sent.
                TDataEx d(project.string(), "P", "M");
                said = (d.WriteFailed() ? "failed: " : "written: ") +
                       (ui.ConsoleLog.Lines.empty() ? std::string() : ui.ConsoleLog.Lines[0].Text);
            }
            [[maybe_unused]] const ssize_t w = ::write(out[1], said.data(), said.size());
            ::_exit(0);
        }
        ::close(out[1]);
        std::string said;
        char buf[4096];
        // Reads until the end of the pipe, which comes only when every writing end is closed; the
        // parent has closed its own just before. Waiting for the child first could hang if its
        // text filled the pipe.
        for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<size_t>(n));
        ::close(out[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? said : "<the run failed>";
    };
    const std::string notEmptied = "could not be removed and is not emptied: it is not a plain file with one name "
                                   "(it may show an earlier run)";
    struct Case {
        const char* what;
        // Giving a file to another user takes root, so such a case is passed over in an ordinary
        // run.
        bool needsRoot;
        std::function<void()> make;
        std::string said; // in the warning
    } cases[] = {
        {"a second name of a file outside the project", false,
         [&] { ASSERT_EQ(::link(precious.c_str(), dex.c_str()), 0); }, notEmptied},
        {"a symbolic link to a file outside the project", false, [&] { fs::create_symlink(precious, dex); },
         notEmptied},
        {"a colleague's file the user may write", true,
         [&] {
             vtest::writeFile(dex, "earlier run");
             ASSERT_EQ(::chown(dex.c_str(), 0, 0), 0);
             // Leaves read and write for everybody. The file belongs to root, and the run as
             // nobody may write it only through the rights of others.
             fs::permissions(dex, fs::perms::all & ~(fs::perms::owner_exec | fs::perms::group_exec |
                                                      fs::perms::others_exec));
         },
         "the old file was emptied"},
        {"the user's own file", false,
         [&] {
             vtest::writeFile(dex, "earlier run");
             ASSERT_EQ(::chown(dex.c_str(), user, user), 0);
         },
         "the old file was emptied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && !root) continue; // no other user's file without root
        fs::remove_all(project);
        fs::remove_all(outside);
        fs::create_directories(project);
        fs::create_directories(outside);
        vtest::writeFile(precious, "precious");
        // The user of the run owns this file and could write it through the link. If it keeps its
        // text, that is due to the check for a plain file with one name, not to missing rights.
        ASSERT_EQ(::chown(precious.c_str(), user, user), 0);
        c.make();
        // Taken while the project can still be changed. A symbolic link is not read here, as that
        // would give the text of its target.
        const std::string dexBefore = fs::is_symlink(dex) ? std::string() : vtest::readFile(dex);
        // A folder the run may not write.
        fs::permissions(project, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
        // Confirms that the folder really refuses this user. Root passes any such test, so it is
        // left out there.
        if (!root) {
            ASSERT_NE(::access(project.c_str(), W_OK), 0);
        }
        const std::string said = run();
        // Gives the rights back, otherwise the next round and the clean-up could not remove the
        // folder's contents.
        fs::permissions(project, fs::perms::owner_all);
        // With position 0, rfind looks at the start only, so this is a test for the beginning of
        // the text.
        EXPECT_EQ(said.rfind("failed: Warning: the data-exchange file " + dex.string() + " could not be written", 0),
                  0u)
            << said;
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        EXPECT_EQ(vtest::readFile(precious), "precious");
        // Three outcomes: an emptied file has no text left, a file with a second name keeps what
        // it had, and for a symbolic link the check of its target above is enough.
        if (c.said != notEmptied) {
            EXPECT_EQ(vtest::readFile(dex), "");
        } else if (!fs::is_symlink(dex)) {
            EXPECT_EQ(vtest::readFile(dex), dexBefore);
        }
    }
}

// No folder can exist below a regular file, whatever the rights, so this fails for root as well.
// The snapshot shows that the file in the way keeps its text.
TEST_F(DataExTest, AFolderUnderARegularFileIsReportedAndChangesNothing) {
    vtest::writeFile(dir / "file", "old");
    TDataEx d((dir / "file").string(), "P", "M");
    EXPECT_TRUE(d.WriteFailed());
    d.SetStatus(dex::Finished);
    EXPECT_EQ(vtest::Snapshot(dir.path()), (std::map<std::string, std::string>{{"file", "old"}}));
}

TEST_F(DataExTest, AnEmptyFolderMeansTheCurrentFolder) {
    const fs::path before = fs::current_path();
    fs::current_path(dir.path());
    {
        TDataEx d("", "P", "M");
        EXPECT_EQ(d.dexfname, "DEX.xml");
    }
    // The working folder belongs to the whole process. It is put back before the temporary one is
    // removed, so that later tests do not run in a deleted folder.
    fs::current_path(before);
    EXPECT_TRUE(fs::exists(dir / "DEX.xml"));
}

// ---- the XML layer ----

TEST(XmlDoc, ParsesWhatItWritesAndEscapes) {
    xml::Document doc;
    doc.root = xml::Node::Element("r");
    doc.root->AddTextElement("a", "x < y & \"z\" > w\ttab");
    // Eight characters are visible in the literal; the length 9 takes in the closing zero byte
    // too. The writer drops it along with the two control characters, as XML 1.0 allows none of
    // the three.
    doc.root->AddTextElement("b", std::string("ctl\x01\x1f-ok", 9));
    // The lone byte E9 is not valid UTF-8. The writer takes it as Windows-1252 and writes the two
    // bytes C3 A9.
    doc.root->AddTextElement("c", "caf\xe9"); // Windows-1252
    // A parser turns a bare line break in an attribute into a space, so it comes back as a line
    // break only if the writer escapes it.
    doc.root->AddElement("d").attributes.emplace_back("k", "v\"<&\n");
    const std::string text = doc.Write();
    EXPECT_NE(text.find("<a>x &lt; y &amp; \"z\" &gt; w\ttab</a>"), std::string::npos) << text;
    EXPECT_NE(text.find("<b>ctl-ok</b>"), std::string::npos) << text;
    EXPECT_NE(text.find("<c>caf\xc3\xa9</c>"), std::string::npos) << text;
    xml::Document back;
    std::string err;
    ASSERT_TRUE(xml::Parse(text, back, &err)) << err;
    EXPECT_EQ(back.root->FirstChild("a")->Text(), "x < y & \"z\" > w\ttab");
    EXPECT_EQ(back.root->FirstChild("c")->Text(), "caf\xc3\xa9");
    ASSERT_EQ(back.root->FirstChild("d")->attributes.size(), 1u);
    EXPECT_EQ(back.root->FirstChild("d")->attributes[0].second, "v\"<&\n");
}

TEST(XmlDoc, ReadsReferencesCdataAndComments) {
    xml::Document doc;
    std::string err;
    ASSERT_TRUE(
        xml::Parse("\xEF\xBB\xBF<?xml version='1.0'?><!-- c --><?pi data?>\n"
                   "<r a='1'><x>&#65;&#x42;&lt;&apos;<![CDATA[<raw>&amp;]]></x><!--in--><e/></r>\n<!--end-->",
                   doc, &err))
        << err;
    // The references give A, B, < and an apostrophe. Inside CDATA nothing is expanded, so &amp;
    // stays as five characters.
    EXPECT_EQ(doc.root->FirstChild("x")->Text(), "AB<'<raw>&amp;");
    EXPECT_NE(doc.root->FirstChild("e"), nullptr);
    // A declaration, a comment and a processing instruction stand before the root, yet only two
    // entries are kept.
    ASSERT_EQ(doc.prolog.size(), 2u);
    EXPECT_EQ(doc.prolog[1]->name, "pi");
    EXPECT_EQ(doc.prolog[1]->value, "data");
}

// Parse has to return false, give a reason and leave the root null for each text, so that callers
// cannot work on half a tree. The list covers unclosed and crossed tags, two roots, bad
// references, a repeated attribute, an entity declaration and bytes that are not UTF-8, which the
// parser refuses although the writer converts them.
TEST(XmlDoc, RefusesMalformedInput) {
    const char* bad[] = {
        "",
        "text",
        "<a>",
        "<a></b>",
        "<a><b></a></b>",
        "<a/><b/>",
        "<a>&unknown;</a>",
        "<a>&#0;</a>",
        "<a>&#x110000;</a>",
        "<a x=1/>",
        "<a x='1' x='2'/>",
        "<!DOCTYPE a [<!ENTITY e 'boom'>]><a>&e;</a>",
        "<a><!-- open </a>",
        "<a>]]></a>",
        "<a>\xff\xfe</a>",
    };
    for (const char* b : bad) {
        xml::Document doc;
        std::string err;
        EXPECT_FALSE(xml::Parse(b, doc, &err)) << b;
        EXPECT_FALSE(err.empty()) << b;
        EXPECT_EQ(doc.root, nullptr);
    }
    // Nesting 5000 deep must end in a refusal, not in an exhausted stack.
    std::string deep;
    for (int i = 0; i < 5000; ++i) deep += "<a>";
    xml::Document doc;
    EXPECT_FALSE(xml::Parse(deep, doc));
}

} // namespace
