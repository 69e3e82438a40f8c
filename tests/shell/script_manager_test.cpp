/*
 * Runs macro lines through SCRIPT_Manager and checks the returned word, the error text and the
 * typed parameter record. Most tests put a line into the manager's own record with Line, which
 * interprets it; Read then copies the filled part of that record so that Check can compare it with
 * a table row. Tables cover classification, defaults, given values and bad values, while single
 * tests cover line ends, paths, size limits and reuse of one manager. The last test goes through
 * the global engine instead, which has to be set up before use and closed at the end.
 */
#include "model/UiServices.h"
#include "shell/MacroState.h"
#include "shell/ScriptManager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace voren;

namespace {

// What a line leaves in the parameter record.
struct Stored {
    // The default initialisers let a table row leave out trailing members. A row written as {{},
    // {-1}, {}, {}} expects one integer, nothing of the other kinds, and gives no sequence.
    std::vector<bool> bools = {};
    std::vector<int32_t> ints = {};
    std::vector<double> floats = {};
    std::vector<std::string> texts = {};
    // Kind of each stored value in order: 0 bool, 1 integer, 2 float, 3 text. For example {0, 2,
    // 2, 0, 0} is a bool, two floats and two more bools.
    std::vector<int> seq = {}; // checked when given
};

// Copies only as many entries as the counts name, because the arrays have a fixed size and hold
// unused slots after them. The texts carry no count of their own; the size of their vector serves
// as one.
Stored Read(const TSCRIPTparams& p) {
    Stored s;
    for (int i = 0; i < p.SP_bCount; ++i) s.bools.push_back(p.SP_bools[static_cast<std::size_t>(i)]);
    for (int i = 0; i < p.SP_iCount; ++i) s.ints.push_back(p.SP_Integers[static_cast<std::size_t>(i)]);
    for (int i = 0; i < p.SP_fCount; ++i) s.floats.push_back(p.SP_floats[static_cast<std::size_t>(i)]);
    s.texts = p.SP_Strings;
    for (int i = 0; i < p.SP_pCount; ++i) s.seq.push_back(p.SP_ParSeq[static_cast<std::size_t>(i)]);
    return s;
}

// The result is only the returned word; the record and EMsg stay in the manager for the caller to
// inspect. The paused state goes in as an argument, whereas Interpret() without one follows the
// flag set by SetMacroPaused.
std::string Line(SCRIPT_Manager& m, const std::string& line, bool paused = false) {
    m.SCRIPTparams.SP_Macomm = line;
    return m.Interpret(paused);
}

// ---- classification ----

struct ClassCase {
    // The expected result is either a fixed "Script." word or the first word of the line exactly
    // as typed, with its case and any extra characters kept.
    const char* line;
    bool paused;
    const char* result;
};

// A recognised command returns its own first word, not the name from the command table: "
// xsimulate2   extra words" gives "xsimulate2". While paused the order of the checks shows: an
// empty line is still empty, but a comment or an unknown word gives Script.OnPause.
TEST(ScriptManager, ClassifiesLines) {
    const ClassCase cases[] = {
        {"# a comment", false, "Script.Text"},
        {"simulate # after the command", false, "Script.Text"},
        {"set.dicom.repository \\path=/data/run#1", false, "Script.Text"},
        {"", false, "Script.Empty"},
        {"     ", false, "Script.Empty"},
        {"\t", false, "Script.Error"},       // a tab is a word, not a blank
        {"simulate\t", false, "simulate\t"}, // and belongs to its word
        {"SIMULATE", false, "SIMULATE"},
        {"Simulate", false, "Simulate"},
        {"  xsimulate2   extra words", false, "xsimulate2"},
        {"stop", false, "stop"},
        {"bogus.command \\x=1", false, "Script.Error"},
        {"pause", false, "Script.OnPause"},
        {"resume", false, "Script.Resume"},
        // While paused only a word selecting resume counts.
        {"simulate", true, "Script.OnPause"},
        {"# comment while paused", true, "Script.OnPause"},
        {"bogus", true, "Script.OnPause"},
        {"   ", true, "Script.Empty"},
        {"resume", true, "Script.Resume"},
        {"RESUME # now", true, "Script.Resume"},
        {"xresumex", true, "Script.Resume"},
        {"pause", true, "Script.OnPause"},
    };
    // One manager serves all rows, so a row would also fail if an earlier line left an error text
    // behind.
    SCRIPT_Manager m;
    for (const ClassCase& c : cases) {
        EXPECT_EQ(Line(m, c.line, c.paused), c.result) << "line: [" << c.line << "] paused " << c.paused;
        // An unknown command gives Script.Error with an empty message. A filled EMsg thus means
        // that the command was known and its parameters, or the number of words, were at fault.
        EXPECT_EQ(m.EMsg, "") << c.line;
        EXPECT_EQ(m.SCRIPTparams.SP_Macomm, c.line); // the line stays for the run loop
    }
}

// The index in MacroCommands is the value the mc constants stand for, so reordering the table
// changes what a word selects. Since a match may lie anywhere in the word and the lower index
// wins, an entry that contains an earlier entry would fail here.
TEST(ScriptManager, EveryCommandWordSelectsItsOwnEntry) {
    // Fails when a command is added or removed, a reminder that the table of defaults further down
    // has one row for each entry.
    ASSERT_EQ(MacroCommands.size(), 27u);
    for (std::size_t i = 0; i < MacroCommands.size(); ++i) {
        const std::string w(MacroCommands[i]);
        EXPECT_EQ(FindMacroCommand(w), static_cast<int32_t>(i)) << w;
        std::string up = w;
        // The cast to unsigned char is needed because std::toupper is undefined for negative
        // values other than EOF.
        for (char& ch : up) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        EXPECT_EQ(FindMacroCommand(up), static_cast<int32_t>(i)) << up;
        EXPECT_EQ(FindMacroCommand("x" + w + "2"), static_cast<int32_t>(i)) << w;
    }
    // Matching looks for the entry inside the word, so "nonstop" selects stop and "playlist"
    // selects list.
    EXPECT_EQ(FindMacroCommand("nonstop"), mc::Stop);
    EXPECT_EQ(FindMacroCommand("playlist"), mc::List);
    EXPECT_EQ(FindMacroCommand("gamma.stop"), mc::Gamma); // two entries: the lower index
    EXPECT_EQ(FindMacroCommand("what?"), mc::Help);
    // The whole entry has to occur in the word. A shortened command such as "simulat" finds
    // nothing, and neither does an empty word.
    EXPECT_EQ(FindMacroCommand("simulat"), -1);
    EXPECT_EQ(FindMacroCommand(""), -1);
}

TEST(ScriptManager, InterpretReadsThePausedFlagOfTheRunLoop) {
    SCRIPT_Manager m;
    SetMacroPaused(true);
    m.SCRIPTparams.SP_Macomm = "simulate";
    EXPECT_EQ(m.Interpret(), "Script.OnPause");
    // The flag lives outside the manager, so it has to be reset here; otherwise later calls of
    // Interpret() without an argument would still run as paused.
    SetMacroPaused(false);
    EXPECT_EQ(m.Interpret(), "simulate");
}

// ---- parameters ----

struct ParamCase {
    const char* line;
    const char* result; // nullptr: the first word
    const char* emsg;
    // What the record holds after the line, also when the line fails: values stored before the
    // failure stay there and are compared too.
    Stored stored;
};

// Each row gets a new manager, so the rows do not depend on their order. Beyond the expected
// values it checks that counts, kinds and unused slots of the record fit together.
void Check(const ParamCase& c) {
    SCRIPT_Manager m;
    const std::string r = Line(m, c.line);
    // Without a result in the row, the expected word is the text up to the first blank. If there
    // is no blank, find returns npos and substr takes the whole line, as for "simulate".
    std::string expect = c.result ? c.result : std::string(c.line).substr(0, std::string(c.line).find(' '));
    EXPECT_EQ(r, expect) << c.line;
    EXPECT_EQ(m.EMsg, c.emsg) << c.line;
    const Stored s = Read(m.SCRIPTparams);
    EXPECT_EQ(s.bools, c.stored.bools) << c.line;
    EXPECT_EQ(s.ints, c.stored.ints) << c.line;
    EXPECT_EQ(s.floats, c.stored.floats) << c.line;
    EXPECT_EQ(s.texts, c.stored.texts) << c.line;
    // An empty sequence means that the row does not state one, not that nothing may be stored. The
    // counts by kind below are compared in either case.
    if (!c.stored.seq.empty()) {
        EXPECT_EQ(s.seq, c.stored.seq) << c.line;
    }
    // The kind record agrees with the counts.
    int n[4] = {0, 0, 0, 0};
    // The kind is used directly as an index into n, so used slots may hold only the values 0 to 3.
    for (int k : s.seq) ++n[k];
    EXPECT_EQ(n[0], m.SCRIPTparams.SP_bCount) << c.line;
    EXPECT_EQ(n[1], m.SCRIPTparams.SP_iCount) << c.line;
    EXPECT_EQ(n[2], m.SCRIPTparams.SP_fCount) << c.line;
    EXPECT_EQ(n[3], static_cast<int>(m.SCRIPTparams.SP_Strings.size())) << c.line;
    // Slots after the last used one have to read spEmpty up to the end of the array, so a reader
    // going through the kinds can stop there.
    for (int i = m.SCRIPTparams.SP_pCount; i < MaxScriptParams; ++i) {
        EXPECT_EQ(m.SCRIPTparams.SP_ParSeq[static_cast<std::size_t>(i)], spEmpty);
    }
}

// Each command is given without parameters. The three path commands fail because their key is
// missing, and the message ends with an empty word. Commands with a mandatory parameter fail as
// well, but phantom and calibrate have stored the defaults that come before it by then.
TEST(ScriptManager, EveryCommandStoresItsDefaults) {
    const char* E = "Script.Error";
    const ParamCase cases[] = {
        {"set.dicom.repository", E, "Error: Unrecognized parameters: ", {}},
        {"set.voren.repository", E, "Error: Unrecognized parameters: ", {}},
        {"import.dynalogs", nullptr, "", {{false, false, false}, {}, {500, 0.1}, {}, {0, 2, 2, 0, 0}}},
        {"import.ct", nullptr, "", {{false, false, false}, {}, {}, {}, {0, 0, 0}}},
        {"import.plan", nullptr, "", {{}, {300, 1}, {62.5, 11, 0.4}, {}, {1, 1, 2, 2, 2}}},
        {"import.structures", nullptr, "", {{false, false, false}, {}, {}, {}, {0, 0, 0}}},
        {"config.simu",
         nullptr,
         "",
         {{false, false}, {60, 1}, {0, -1, 0}, {"s1", "zelvoran"}, {3, 3, 0, 0, 2, 2, 2, 1, 1}}},
        {"config.vr", nullptr, "", {{}, {0, 0, 0}, {0.0}, {}, {1, 1, 1, 2}}},
        {"get.env", nullptr, "", {}},
        {"simulate", nullptr, "", {}},
        {"link.psf", E, "Error: Unrecognized parameters: ", {}},
        {"gamma",
         nullptr,
         "",
         {{false, false, false, false, false},
          {},
          {3.0, 0.3, 1, 70, 0},
          {""},
          {0, 2, 2, 2, 2, 2, 3, 0, 0, 0, 0}}},
        {"phantom", E, "Error parameter \\mats= is mandatory", {{}, {}, {40.25, 40.25, 0.5, 0.5, 0.5}, {}}},
        {"config.field",
         nullptr,
         "",
         {{},
          {1, -1, -1},
          {-1, 0, 0, -1, 5, 5, 5, -1, 0, 0, 0, 0, 0},
          {},
          {1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 1, 1, 2, 2, 2}}},
        {"stop", nullptr, "", {}},
        {"list", nullptr, "", {{false, false, false, false, false}, {}, {}, {}}},
        {"add.field", nullptr, "", {}},
        {"remove.field", nullptr, "", {{}, {-1}, {}, {}}},
        {"calibrate", E, "Error parameter \\calulated= is mandatory", {{}, {}, {1.0, 100}, {}}},
        {"config.beam", nullptr, "", {{}, {1}, {-1, 0, 0, 0}, {}, {1, 2, 2, 2, 2}}},
        {"?", nullptr, "", {}},
        {"pause", "Script.OnPause", "", {}},
        {"resume", "Script.Resume", "", {}},
        {"new.project", E, "Error: Parameter \\id= is mandatory ", {}},
        {"config.linac", nullptr, "", {{}, {6, 2}, {}, {}}},
        {"trace.out", nullptr, "", {{true}, {}, {}, {}}},
        {"save.dose.plane", nullptr, "", {{false, false}, {2}, {0.0}, {"opg"}, {1, 3, 2, 0, 0}}},
    };
    for (const ParamCase& c : cases) Check(c);
}

// The place of a value in the record is set by the command, not by the order of the words:
// "\\seg=s3 \\histories=1e8 \\cpus=8" still stores the floats as 0, 1e8, 0 and the integers as 60,
// 8. Keys match in any case, while values keep theirs, as "S2S3" does.
TEST(ScriptManager, GivenValuesInAnyOrderAndCase) {
    // Some values change how many slots are used, so later ones move. The five jaws of
    // config.field replace the four defaults -1, 5, 5, 5 and make 14 floats out of 13. For gamma,
    // \\smooth= adds an integer that is absent by default. In config.vr the second integer is 1
    // for rotational, 2 for rotationalfull, 3 for roulette and 4 for roulettefull.
    const ParamCase cases[] = {
        {"config.simu \\seg=s3 \\histories=1e8 \\cpus=8",
         nullptr,
         "",
         {{false, false}, {60, 8}, {0, 1e8, 0}, {"s3", "zelvoran"}}},
        {"Config.Simu \\CPUS=8 \\Seg=S2S3 \\engine=KXR \\coarse \\seeds2 \\time=30 \\sigma=+1.5 "
         "\\refresh=120",
         "Config.Simu",
         "",
         {{true, true}, {120, 8}, {30, -1, 1.5}, {"S2S3", "KXR"}}},
        {"import.dynalogs \\fromexpected \\timeres=250",
         nullptr,
         "",
         {{false, false, true}, {}, {250, 0.1}, {}}},
        {"import.plan \\cone=10,20,0.5,7 \\mlc=120", nullptr, "", {{}, {120, 1}, {10, 20, 0.5, 7}, {}}},
        {"config.vr \\rotationalfull", nullptr, "", {{}, {0, 2, 0}, {0.0}, {}}},
        {"config.vr \\rotational", nullptr, "", {{}, {0, 1, 0}, {0.0}, {}}},
        {"config.vr \\roulettefull", nullptr, "", {{}, {0, 4, 0}, {0.0}, {}}},
        {"config.vr \\roulette \\split=20 \\force=1 \\eabs=2e5", nullptr, "", {{}, {1, 3, 20}, {2e5}, {}}},
        {"gamma \\smooth=both",
         nullptr,
         "",
         {{false, false, false, false, false},
          {2},
          {3.0, 0.3, 1, 70, 0},
          {""},
          {0, 2, 2, 2, 2, 2, 3, 0, 1, 0, 0, 0}}},
        {"gamma \\local \\smooth=ref \\ref=external \\deltadose=2 \\dta=0.2 \\region=PTV_1 \\report \\voren",
         nullptr,
         "",
         {{true, true, true, false, true}, {1}, {2, 0.2, 1, 70, 0}, {"PTV_1"}}},
        {"phantom \\mats=water,bone \\thicks=1,2 \\dim=30,30",
         nullptr,
         "",
         {{}, {}, {30, 30, 0.5, 0.5, 0.5, 1, 2}, {"water", "bone"}, {2, 2, 2, 2, 2, 3, 3, 2, 2}}},
        {"config.field \\jaws=1,2,3,4,5 \\field=2 \\cone=1,2,3",
         nullptr,
         "",
         {{}, {2, -1, -1}, {-1, 0, 0, 1, 2, 3, 4, 5, -1, 0, 0, 1, 2, 3}, {}}},
        {"list \\linacs \\MLCS", nullptr, "", {{true, false, true, false, false}, {}, {}, {}}},
        {"remove.field \\field=3 \\field=4", nullptr, "", {{}, {3}, {}, {}}}, // the first word counts
        {"calibrate \\calculated=1.5e-11 \\mu=200", nullptr, "", {{}, {}, {1.0, 200, 1.5e-11, 1.0}, {}}},
        {"config.beam \\nominal=3 \\energy=6.2 \\div=0.5", nullptr, "", {{}, {3}, {6.2, 0, 0, 0.5}, {}}},
        {"new.project \\id=P1", nullptr, "", {{}, {6, 2}, {}, {"P1"}, {3, 1, 1}}},
        {"new.project \\ID=Case_7 \\mode=1 \\linac=3", nullptr, "", {{}, {3, 1}, {}, {"Case_7"}}},
        {"new.project \\id=", nullptr, "", {{}, {6, 2}, {}, {""}}},     // an empty value
        {"new.project \\id=a=b", nullptr, "", {{}, {6, 2}, {}, {"a"}}}, // a second "=" ends it
        {"new.project \\id==x", nullptr, "", {{}, {6, 2}, {}, {"x"}}},  // empty pieces dropped
        {"trace.out \\off", nullptr, "", {{false}, {}, {}, {}}},
        {"save.dose.plane \\format=PNG \\dir=0 \\plane=-1.5 \\Gy",
         nullptr,
         "",
         {{false, true}, {0}, {-1.5}, {"PNG"}}},
        {"get.env whatever \\x=1", nullptr, "", {}},
    };
    for (const ParamCase& c : cases) Check(c);
}

// Parameters are read in the command's own order, and the first bad one ends the storing. With
// \\histories=inf only the time of 0 is among the floats, and neither integer is stored. Defaults
// of parameters that come earlier are kept.
TEST(ScriptManager, BadValuesFailTheLineAndStopStoring) {
    const char* E = "Script.Error";
    // The texts are compared exactly, and they differ by kind: failed integers such as \\cpus=2.5
    // have no colon after "parameter", failed floats and lists have one. Lists also fail on their
    // length: two values are too few for \\cone=, and \\thicks= needs as many values as \\mats=.
    const ParamCase cases[] = {
        {"config.simu \\time=abc",
         E,
         "Error in parameter: \\time=abc",
         {{false, false}, {}, {}, {"s1", "zelvoran"}}},
        {"config.simu \\time=1,5",
         E,
         "Error in parameter: \\time=1,5",
         {{false, false}, {}, {}, {"s1", "zelvoran"}}},
        {"config.simu \\histories=inf",
         E,
         "Error in parameter: \\histories=inf",
         {{false, false}, {}, {0}, {"s1", "zelvoran"}}},
        {"config.simu \\cpus=2.5",
         E,
         "Error in parameter \\cpus=2.5",
         {{false, false}, {60}, {0, -1, 0}, {"s1", "zelvoran"}}},
        {"config.simu \\refresh=",
         E,
         "Error in parameter \\refresh=",
         {{false, false}, {}, {0, -1, 0}, {"s1", "zelvoran"}}},
        {"import.plan \\cone=62.5,11", E, "Error in parameter: \\cone=62.5,11", {{}, {300, 1}, {}, {}}},
        {"import.plan \\cone=1,2,x", E, "Error in parameter: \\cone=1,2,x", {{}, {300, 1}, {}, {}}},
        {"import.plan \\mlc=12x", E, "Error in parameter \\mlc=12x", {}},
        {"phantom \\mats=water,bone \\thicks=1",
         E,
         "Error in parameter: \\thicks=1",
         {{}, {}, {40.25, 40.25, 0.5, 0.5, 0.5}, {"water", "bone"}}},
        {"phantom \\mats=water",
         E,
         "Error parameter \\thicks= is mandatory",
         {{}, {}, {40.25, 40.25, 0.5, 0.5, 0.5}, {"water"}}},
        {"phantom \\mats= \\thicks=1",
         E,
         "Error in parameter: \\mats=",
         {{}, {}, {40.25, 40.25, 0.5, 0.5, 0.5}, {}}},
        {"phantom \\dim=40 \\mats=w \\thicks=1", E, "Error in parameter: \\dim=40", {}},
        {"calibrate \\calculated=x", E, "Error in parameter: \\calculated=x", {{}, {}, {1.0, 100}, {}}},
        {"config.field \\rotations=0,90", E, "Error in parameter: \\rotations=0,90", {{}, {1}, {}, {}}},
        {"link.psf /data/psf.IAEAphsp", E, "Error: Unrecognized parameters: /data/psf.IAEAphsp", {}},
    };
    for (const ParamCase& c : cases) Check(c);
}

TEST(ScriptManager, LineEndsAreNotPartOfTheLine) {
    // Lines of a CR LF (or CR) macro file handed over with their line end.
    for (const char* eol : {"\r", "\r\n", "\n", "\r\r\n"}) {
        // PrintToString shows the line end as escapes, so a failure tells which one was in use.
        SCOPED_TRACE(testing::PrintToString(std::string(eol)));
        SCRIPT_Manager m;
        EXPECT_EQ(Line(m, std::string("config.simu \\seg=s3 \\cpus=8") + eol), "config.simu");
        EXPECT_EQ(m.SCRIPTparams.SP_Strings[0], "s3");
        // Index 1 because the integers of config.simu are the refresh value, 60 by default,
        // followed by the cpus.
        EXPECT_EQ(m.SCRIPTparams.SP_Integers[1], 8);
        EXPECT_EQ(m.EMsg, "");
        // In a path, a line end left in place would become part of the file name, so the whole
        // text is compared.
        EXPECT_EQ(Line(m, std::string("link.psf \\path=/data/beam.IAEAphsp") + eol), "link.psf");
        // Comparing the whole vector also shows that the texts of the config.simu line before it
        // are gone.
        EXPECT_EQ(m.SCRIPTparams.SP_Strings, std::vector<std::string>{"/data/beam.IAEAphsp"});
        EXPECT_EQ(Line(m, std::string("simulate") + eol), "simulate");
        EXPECT_EQ(Line(m, std::string("   ") + eol), "Script.Empty");
        EXPECT_EQ(Line(m, eol), "Script.Empty");
        EXPECT_EQ(Line(m, std::string("resume") + eol, true), "Script.Resume");
        // A value that fails names the word without a line end.
        EXPECT_EQ(Line(m, std::string("config.simu \\cpus=x") + eol), "Script.Error");
        EXPECT_EQ(m.EMsg, "Error in parameter \\cpus=x");
    }
}

// These commands take the rest of the line as one value, so a folder may contain blanks. A run of
// blanks comes back as a single one: "my  patient" is stored as "my patient".
TEST(ScriptManager, PathCommandsKeepBlanksInFolders) {
    SCRIPT_Manager m;
    EXPECT_EQ(Line(m, "set.dicom.repository \\path=/data/my  patient/CT"), "set.dicom.repository");
    EXPECT_EQ(m.SCRIPTparams.SP_Strings, std::vector<std::string>{"/data/my patient/CT"});
    // The blank inside the folder does not start a second parameter.
    EXPECT_EQ(m.SCRIPTparams.SP_pCount, 1);
    // A second "=" ends the value here too, so "/projects/a=b" is stored as "/projects/a".
    EXPECT_EQ(Line(m, "set.voren.repository \\PATH=/projects/a=b"), "set.voren.repository");
    EXPECT_EQ(m.SCRIPTparams.SP_Strings, std::vector<std::string>{"/projects/a"});
    EXPECT_EQ(Line(m, "link.psf \\Path=beam.IAEAphsp"), "link.psf");
    EXPECT_EQ(m.SCRIPTparams.SP_Strings, std::vector<std::string>{"beam.IAEAphsp"});
    // A key with nothing after it is accepted and stores one empty text. Only a missing key makes
    // the line fail.
    EXPECT_EQ(Line(m, "link.psf \\path="), "link.psf");
    EXPECT_EQ(m.SCRIPTparams.SP_Strings, std::vector<std::string>{""});
    // The key must be in the second word.
    EXPECT_EQ(Line(m, "set.dicom.repository now \\path=/x"), "Script.Error");
    EXPECT_EQ(m.EMsg, "Error: Unrecognized parameters: now");
}

TEST(ScriptManager, LinesBeyondTheFixedSizesFailWithAMessage) {
    SCRIPT_Manager m;
    // 13 materials fit (31 parameters), 14 do not (33).
    auto phantom = [](int n) {
        // A line with n materials needs 5 + 2n slots: five default floats, n names and n
        // thicknesses. The number of thicknesses equals that of the names, so the line cannot fail
        // for unequal lists instead.
        std::string mats, thicks;
        for (int i = 0; i < n; ++i) {
            mats += (i ? "," : "") + std::string("m") + std::to_string(i);
            thicks += (i ? "," : "") + std::string("1");
        }
        return "phantom \\mats=" + mats + " \\thicks=" + thicks;
    };
    EXPECT_EQ(Line(m, phantom(13)), "phantom");
    EXPECT_EQ(m.SCRIPTparams.SP_pCount, 31);
    EXPECT_EQ(m.SCRIPTparams.SP_Strings.size(), 13u);
    EXPECT_EQ(Line(m, phantom(14)), "Script.Error");
    EXPECT_NE(m.EMsg.find("More than 32 values"), std::string::npos) << m.EMsg;
    // The message names the word during which the slots ran out. With 14 materials the defaults
    // and names take 19 slots, and the thicknesses need 14 of the remaining 13.
    EXPECT_NE(m.EMsg.find("\\thicks="), std::string::npos) << m.EMsg;
    // Even a failing line must not count past the end of the fixed arrays.
    EXPECT_LE(m.SCRIPTparams.SP_pCount, 32);

    // A long list: the field number and 31 floats fill the 32 slots.
    std::string jaws = "config.field \\jaws=1";
    // This gives 33 jaw values. The field number and the three floats before the jaws take four
    // slots, so 28 of them are stored before the record is full.
    for (int i = 0; i < 32; ++i) jaws += ",1";
    EXPECT_EQ(Line(m, jaws), "Script.Error");
    EXPECT_EQ(m.SCRIPTparams.SP_iCount, 1);
    EXPECT_EQ(m.SCRIPTparams.SP_fCount, 31);
    EXPECT_EQ(m.SCRIPTparams.SP_pCount, 32);

    // 400 words pass, 401 fail.
    std::string line = "get.env";
    // The command itself counts as a word, so 399 more make 400. Since get.env ignores whatever
    // follows it, only the word limit can make this line fail.
    for (int i = 0; i < 399; ++i) line += " w";
    EXPECT_EQ(Line(m, line), "get.env");
    EXPECT_EQ(Line(m, line + " w"), "Script.Error");
    EXPECT_EQ(m.EMsg, "Error: The line holds more than 400 words");
    // A long line that is not a command stays an unrecognised command.
    std::string junk = "junk";
    // The command is looked up before the words are counted, so 501 words starting with an unknown
    // one leave the message empty.
    for (int i = 0; i < 500; ++i) junk += " w";
    EXPECT_EQ(Line(m, junk), "Script.Error");
    EXPECT_EQ(m.EMsg, "");
}

// Reuses one manager on purpose: the message, counts, texts and command index of a failed line
// must not show up after the next one.
TEST(ScriptManager, EachInterpretationStartsClean) {
    SCRIPT_Manager m;
    EXPECT_EQ(Line(m, "config.simu \\cpus=x"), "Script.Error");
    EXPECT_FALSE(m.EMsg.empty());
    EXPECT_EQ(Line(m, "# note"), "Script.Text");
    EXPECT_EQ(m.EMsg, "");
    EXPECT_EQ(m.SCRIPTparams.SP_pCount, 0);
    EXPECT_EQ(m.SCRIPTparams.SP_Strings.size(), 0u);
    EXPECT_EQ(m.SCRIPTparams.SP_floats[0], 0.0);
    // A comment line selects no command, so the index goes back to -1 and does not keep that of
    // config.simu.
    EXPECT_EQ(m.CommandIndex(), -1);
    EXPECT_EQ(Line(m, "config.field"), "config.field");
    EXPECT_EQ(m.CommandIndex(), mc::ConfigField);
    EXPECT_EQ(m.FindParam("\\jaws="), -1);
    // FindParam returns the position of the word in the line, with the command at 0. Here "\\x" is
    // word 1 and "\\JAWS=" word 2, found in any case; an absent key gives -1. The unknown "\\x"
    // does not make the line fail.
    EXPECT_EQ(Line(m, "config.field \\x \\JAWS=1,2,3,4"), "config.field");
    EXPECT_EQ(m.FindParam("\\jaws="), 2);
}

TEST(ScriptManager, CreationState) {
    SCRIPT_Manager m;
    EXPECT_EQ(m.MacName, "default");
    EXPECT_EQ(m.Status, msIdle);
    EXPECT_FALSE(m.SCRIPTparams.SP_AutoMode);
    EXPECT_EQ(m.SCRIPTparams.SP_Macomm, "");
    // The tag depends on the current time, so only its shape is checked: 17 characters with "-" at
    // index 5 and "@" at index 10.
    EXPECT_EQ(m.StartTag.size(), std::string("Mar07-2024@142305").size());
    EXPECT_EQ(m.StartTag[5], '-');
    EXPECT_EQ(m.StartTag[10], '@');
}

// The tag has to be the same on every machine, so the month names may not follow the locale.
TEST(ScriptManager, StartTagUsesEnglishMonthNames) {
    const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int mon = 0; mon < 12; ++mon) {
        std::tm t{};
        // In std::tm years count from 1900 and months from 0, so December is 11.
        t.tm_year = 2024 - 1900;
        t.tm_mon = mon;
        t.tm_mday = 7;
        t.tm_hour = 14;
        t.tm_min = 3;
        t.tm_sec = 5;
        // Each number is padded to its full width: day 7 becomes "07", and 14:03:05 becomes
        // "140305".
        EXPECT_EQ(MakeStartTag(t), std::string(months[mon]) + "07-2024@140305");
    }
    std::tm t{};
    t.tm_year = 1999 - 1900;
    t.tm_mon = 11;
    t.tm_mday = 31;
    t.tm_hour = 23;
    t.tm_min = 59;
    t.tm_sec = 59;
    EXPECT_EQ(MakeStartTag(t), "Dec31-1999@235959");
}

TEST(MacroState, EngineParametersAreTheCurrentOnes) {
    // The services are installed before the engine is created and, being locals, are destroyed
    // only after DoneMacroEngine has run.
    HeadlessUiServices ui;
    ScopedUiServices scope(ui);
    InitMacroEngine();
    // Compares addresses: both have to be the same object, so that a change made through one is
    // seen through the other.
    EXPECT_EQ(&CurrentScriptParams(), &MacroEngine().SCRIPTparams);
    EXPECT_FALSE(MacroMode());
    EXPECT_TRUE(DicomImportPath().empty());
    MacroEngine().SCRIPTparams.SP_Macomm = "config.linac \\linac=4";
    EXPECT_EQ(MacroEngine().Interpret(), "config.linac");
    // An automatic path elsewhere reads and reports through the current record.
    EXPECT_EQ(CurrentScriptParams().SP_Integers[0], 4);
    // SetError writes its word over the command line in SP_Macomm, which is how code outside the
    // engine reports a failure to it.
    CurrentScriptParams().SetError();
    EXPECT_EQ(MacroEngine().SCRIPTparams.SP_Macomm, "Script.Error");

    // Aborting reaches the abort check of long work.
    ui.SetMacroMode(true);
    // The check follows the engine's status: false at first, true after msAbort and false again
    // after msExecute, so an abort does not outlast its status.
    EXPECT_FALSE(CheckMacroAbort(false));
    SetMacroStatus(msAbort);
    EXPECT_EQ(MacroEngine().Status, msAbort);
    EXPECT_TRUE(CheckMacroAbort(false));
    SetMacroStatus(msExecute);
    EXPECT_FALSE(CheckMacroAbort(false));
    DoneMacroEngine();
}

} // namespace
