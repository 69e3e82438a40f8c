/*
 * Carries a simulation run from saving the project to recording its status, decides whether the
 * window may close, and answers bus messages about saving and refreshing. A run takes one of two
 * paths: the modal fast engine finishes inside Run, while the installed runner reports later
 * through RunFinished and stays in simulation mode until Exit or Reset leads to EndSimulation. The
 * model's flags carry the progress between these calls, and runToken_ ties a completion callback
 * to the run that started it. SetRunner comes first, since without a runner no run starts.
 */
#include "shell/SimulationRuns.h"

#include "model/Machine.h"
#include "model/StagedMove.h"
#include "model/UiServices.h"
#include "shell/MacroState.h"

namespace voren::shell {

TSimulationRuns::TSimulationRuns(MainModel& model, ShellCommands& commands, EntryPoints& entries)
    : m_(model), c_(commands), e_(entries) {
    bus_ = MessageManager::Default().Subscribe([this](const VORENMessage& m) { OnMessage(m); });
}

TSimulationRuns::~TSimulationRuns() {
    // The subscription's callback captures this, so it is dropped before anything else is taken
    // down.
    bus_.Reset();
    // Clears the entry points and the model's hook, whose lambdas capture this and would otherwise
    // outlive the object.
    if (runner_) SetRunner(nullptr);
}

void TSimulationRuns::SetRunner(ISimulationRunner* runner) {
    runner_ = runner;
    if (runner_) {
        e_.Run = [this] { Run(); };
        e_.Change = [this] { Change(); };
        e_.Reset = [this] { Reset(); };
        e_.Stop = [this] { Exit(); };
        // Exit enabled: the manager's status line asks to leave simulation mode.
        m_.StopEnabledHook = [this] {
            if (runner_) runner_->NotifyTheEnd();
        };
    } else {
        m_.StopEnabledHook = nullptr;
        e_.Run = nullptr;
        e_.Change = nullptr;
        e_.Reset = nullptr;
        e_.Stop = nullptr;
    }
    c_.SyncEntries();
}

std::string TSimulationRuns::SimulationCaption() const {
    return m_.Caption() + runtext::SimulationModeSuffix;
}

void TSimulationRuns::SyncState() {
    if (!runner_) {
        m_.ProcsRunning = false;
        m_.AnyProcsSimulating = false;
        return;
    }
    // While processes run and merge, ProcsRunning becomes false but AnyProcsSimulating still
    // passes through unchanged.
    m_.ProcsRunning = runner_->ProcsRunning() && !runner_->Merging();
    m_.AnyProcsSimulating = runner_->AnyProcsSimulating();
}

void TSimulationRuns::Run() {
    // The runner is required even for a run that the fast engine will take; OnSimulation keeps a
    // second run from starting during the first.
    if (!runner_ || m_.OnSimulation) return;
    TProject& p = m_.Project();
    // A project open for viewing only is neither saved nor run here: refused
    // before anything is asked.
    if (const std::string why = m_.ViewingOnlyReason(); !why.empty()) {
        ReportToUser(koError, ProjectRunRefusal(m_.Claim().File(), why));
        return;
    }
    if (p.Changed && c_.AskSaveChanges() != Answer::Yes) return;
    // The save is made for an unchanged project too, and a failed one ends the command before any
    // flag is touched or engine started.
    if (!c_.SaveProject(p.DiscardResults(), false)) return;

    // The first active segment in AllSegments order chooses the engine for the whole run. If its
    // SimEngine is 1 the fast engine is used, whatever later active segments hold; with no active
    // segment the value stays 0 and the runner is used.
    int32_t engine = 0;
    for (Segments s : AllSegments) {
        if (p.SimData.Setup(s).Active) {
            engine = p.SimData.Setup(s).SimEngine;
            break;
        }
    }
    if (engine == 1) {
        if (!fast_) return;
        m_.OnSimulation = true;
        const bool ok = fast_->RunModal(p);
        if (ok) {
            if (!fast_->RecordsItsRuns()) RecordRun();
            m_.RefreshAll(true);
            m_.GrowTree();
        }
        // Cleared for a failed run as well. This path never sets inMode_, so it needs no
        // EndSimulation.
        m_.OnSimulation = false;
        return;
    }
    const auto& sd = p.SimData;
    if (sd.Setup(Segments::s2).Active && !sd.Setup(Segments::s3).Active && p.Linac().IsRotational()) {
        ShowWarningMessage(runtext::RotationRefused);
        // Nothing was started: the halted flag keeps a following Exit from recording a status for
        // this run.
        m_.SimHalted = true;
        m_.SimuWaitToClose = true;
        return;
    }
    m_.SimEnding = false;
    inMode_ = true;
    if (mode_) mode_->EnterSimulationMode(SimulationCaption());
    // The flags and the token are set before the runner is called, because RunFinished drops a
    // callback that arrives while OnSimulation is false or with another token.
    m_.OnSimulation = true;
    m_.SimHalted = false;
    m_.SimuWaitToClose = false;
    const int32_t token = ++runToken_;
    const bool started = runner_->Run(p, p.SimProcs, [this, token](bool ok) { RunFinished(ok, token); });
    // A run that did not start stays in simulation mode as halted, so Exit leaves the mode without
    // recording it.
    if (!started) m_.SimHalted = true;
    SyncState();
}

bool TSimulationRuns::RecordRun() {
    TProject& p = m_.Project();
    // The status goes into the project before the write, so that the file includes it.
    p.SetSimulationStatus();
    if (c_.WriteProject()) return true;
    // Not written: the status of the run is an unsaved change.
    p.Changed = true;
    return false;
}

void TSimulationRuns::RunFinished(bool ok, int32_t token) {
    // A run that was reset has ended simulation mode already.
    if (token != runToken_ || !m_.OnSimulation) return;
    if (!ok) m_.SimHalted = true;
    m_.SimuWaitToClose = true;
    SyncState();
}

void TSimulationRuns::Change() {
    if (!runner_) return;
    m_.SimEnding = runner_->ChangeOnFlight();
}

void TSimulationRuns::Reset() {
    if (!runner_) return;
    // Simulation mode ends only if the runner accepts the reset. The sync below also covers a
    // refused one, after which the run goes on.
    if (runner_->MasterReset()) EndSimulation();
    SyncState();
}

void TSimulationRuns::Exit() {
    m_.SimuWaitToClose = false;
    // A runner that recorded the run has saved it with its results already.
    if (!m_.SimHalted && !(runner_ && runner_->RecordsItsRuns())) RecordRun();
    EndSimulation();
    // Cleared last, because the test above still needs to know whether the run was halted.
    m_.SimHalted = false;
}

void TSimulationRuns::EndSimulation() {
    // Raised first, so that a callback still to come from the ended run no longer matches.
    ++runToken_;
    m_.OnSimulation = false;
    // The flag pairs each leaving with an earlier entering; a second call only refreshes the
    // model.
    if (inMode_) {
        inMode_ = false;
        if (mode_) mode_->LeaveSimulationMode(m_.Caption());
    }
    m_.RefreshAll(true);
    m_.GrowTree();
    m_.ActnWrkSim();
    SyncState();
}

bool TSimulationRuns::CloseQuery() {
    if (MacroRunning()) {
        ShowErrorMessage(runtext::CannotCloseMacro);
        return false;
    }
    // The order of the tests matters: MasterReset has an effect and is called only for a run in
    // progress. If it is refused, the window stays open.
    if (m_.OnSimulation && runner_ && runner_->InProgress() && !runner_->MasterReset()) return false;
    // The closing flag is up while the user is asked, then takes the outcome, so a cancelled close
    // lowers it again. The macro engine is shut down only once closing is certain.
    SetAppClosing(true);
    // Changes that could not be saved keep the window open.
    const bool close = c_.LeaveUnsavedChanges();
    if (close) DoneMacroEngine();
    SetAppClosing(close);
    return close;
}

// ---- listeners

void TSimulationRuns::OnMessage(const VORENMessage& m) {
    switch (m.MsgCode) {
    case msg::SaveDiscardingResults:
        OnSetupChanged(m);
        break;
    case msg::StructuresChanged:
        OnStructures(m);
        break;
    case msg::MacroFileChanged:
        OnRefreshAnalysis(m);
        break;
    case msg::SaveRequest:
        OnSaveRequest(m);
        break;
    case msg::MacroSimulationFinished:
        OnSimulationEnd(m);
        break;
    default:
        break;
    }
}

namespace {
bool SegmentOf(int32_t param, Segments& seg) {
    // Only the low byte is the segment index: 0x0102 gives index 2. On false, seg is left unset,
    // so callers must test the result before using it.
    const int32_t i = param & 0xFF;
    if (i < 0 || i >= SegmentCount) return false;
    seg = AllSegments[static_cast<size_t>(i)];
    return true;
}
} // namespace

void TSimulationRuns::OnSetupChanged(const VORENMessage& m) {
    TProject& p = m_.Project();
    const bool discard = p.DiscardResults() || m.Param1 > 0;
    Segments seg;
    // The segment's change flag is cleared only after a successful save; a failed save leaves it
    // standing.
    if (c_.SaveProject(discard, false) && SegmentOf(m.Param2, seg)) p.SetChgFlg(seg, false);
}

void TSimulationRuns::OnStructures(const VORENMessage& m) {
    // Zero means that no mask was sent: the visibility stays as it is and only the tree is
    // rebuilt.
    if (m.ddParam != 0) {
        StructureVisibility& v = GlobalStructureVisibility();
        v.AllVisible = false;
        v.SetMask(static_cast<uint64_t>(m.ddParam));
    }
    m_.GrowTree();
}

void TSimulationRuns::OnRefreshAnalysis(const VORENMessage& m) {
    if (m.Param1 > 0) {
        m_.View().StatusChanged();
        return;
    }
    for (Page page : {Page::PhaseSpace, Page::Plan, Page::Dose})
        if (IWorkspace* w = m_.Workspace(page)) w->RefreshAnalysis();
    if (RefreshAnalysis) RefreshAnalysis();
}

void TSimulationRuns::OnSaveRequest(const VORENMessage& m) {
    TProject& p = m_.Project();
    // Two similar fields decide here: dParam1 > 0 saves without asking, while Param1 > 0 allows
    // the file to be reloaded when the user does not choose to save.
    if (m.dParam1 > 0) {
        Segments seg;
        if (SegmentOf(m.Param2, seg)) p.SetChgFlg(seg, true);
        AnswerVorenRequest(c_.SaveProject(true, true));
    } else {
        auto reload = [&] {
            p.IdToFilename();
            std::string why;
            std::vector<SettledChange> settled;
            const bool loaded = p.LoadFromFile(p.Filename, &why, &settled);
            // Reported even when the load failed, since settling may have changed things before
            // that.
            ReportSettledChanges(settled);
            if (loaded)
                m_.GrowTree();
            else if (!why.empty())
                ReportToUser(koError, why);
        };
        if (const std::string why = m_.ViewingOnlyReason(); !why.empty()) {
            // Nothing can be saved here: only the reload, which drops the
            // changes, is asked about (kept, they stay unsaved).
            if (m.Param1 > 0 && p.Changed &&
                CurrentUi().AskQuestion(texts::DiscardViewingOnly(p.Id, why), QuestionButtons::YesNo, Answer::No) ==
                    Answer::Yes)
                reload();
        } else {
            const Answer a = c_.AskSaveChanges();
            if (a == Answer::Yes)
                AnswerVorenRequest(c_.FileSave());
            else if (m.Param1 > 0)
                reload();
        }
    }
    m_.UpdateCaption();
}

void TSimulationRuns::OnSimulationEnd(const VORENMessage& m) {
    // Without an opened project there is nothing to record: writing the
    // placeholder would scatter its files into the working folder. A run
    // its runner recorded is in the project file already.
    if (m_.Project().Id != EmptyProjectId) {
        // RecordRun is skipped when the message says the run is recorded, and the request is then
        // answered with true.
        AnswerVorenRequest(m.Param1 == msg::RunRecorded || RecordRun());
    }
    m_.GrowTree();
    m_.OnSimulation = false;
}

} // namespace voren::shell
