#pragma once
// A macro runner over a project in a temporary folder with every
// configuration command registered; a stand-in for the main window's 1047
// listener writes the project at once.
#include "model/Messages.h"
#include "model/Project.h"
#include "model/TextStream.h"
#include "model/UiServices.h"
#include "shell/MacroEnvCommands.h"
#include "shell/MacroGeometryCommands.h"
#include "shell/MacroPlanCommands.h"
#include "shell/MacroProjectCommands.h"
#include "shell/MacroRunner.h"
#include "shell/MacroSimCommands.h"
#include "shell/MacroState.h"
#include "shell_testing.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

namespace macrotest {

namespace fs = std::filesystem;
using namespace voren;


inline std::vector<std::string> TextOf(const TProject& p) {
    TStreamedList lines;
    p.Textify(lines);
    return lines.Strings;
}

class MacroProjectTest : public ::testing::Test {
protected:
    MacroProjectTest() {
        vshell::UseProgramFolder();
        InitMacroEngine();
        project.Path = (dir.path() / "P1").string();
        project.IdToFilename();
        RegisterEnvironmentCommands(runner);
        RegisterProjectCommands(runner);
        RegisterPlanCommands(runner);
        RegisterSimulationCommands(runner);
        RegisterGeometryCommands(runner);
        runner.SaveInterval = std::chrono::hours(1);
        runner.OpenMacroMode(project.Path);
        // Stands in for the main window's listener: writes the project at once.
        sub = MessageManager::Default().Subscribe([this](const VORENMessage& m) {
            if (m.MsgCode != msg::SaveRequest) return;
            ++saves;
            last = m;
            if (saveFails) {
                MacroOutput("Error: Cannot save the project: the disk is full", false, koError);
                AnswerVorenRequest(false);
                return;
            }
            TProject& p = CurrentProject();
            fs::create_directories(p.Path);
            const bool saved = p.SaveToFile();
            EXPECT_TRUE(saved);
            AnswerVorenRequest(saved);
        });
    }
    ~MacroProjectTest() override {
        runner.CloseMacroMode();
        DoneMacroEngine();
    }

    std::string Command() const { return runner.CommandConsole().PlainText(); }
    bool Has(const std::string& line) const {
        for (const ConsoleLine& l : runner.CommandConsole().Lines()) {
            // Each line begins with its number prefix.
            std::string body;
            for (std::size_t i = 1; i < l.Runs.size(); ++i) body += l.Runs[i].Text;
            if (l.Text() == line || body == line) return true;
        }
        return false;
    }

    vtest::TempDir dir;
    HeadlessUiServices ui;
    ScopedUiServices scope{ui};
    TProject project{"P1", "P1", "P1.vpj", 6, 2};
    ScopedCurrentProject current{project};
    TMacroRunner runner;
    MessageManager::Subscription sub;
    int saves = 0;
    bool saveFails = false; // the stand-in answers that the project could not be written
    VORENMessage last;
};

} // namespace macrotest

namespace macrotest {

// The project file as saved equals the project in memory.
inline void ExpectSavedEqualsCurrent() {
    const TProject& cur = CurrentProject();
    voren::TProject read("x", "x", "x.vpj", 6, 2);
    ASSERT_TRUE(read.LoadFromFile(cur.Filename)) << cur.Filename;
    EXPECT_EQ(TextOf(read), TextOf(cur));
}

} // namespace macrotest
