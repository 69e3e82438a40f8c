#include "shell/MacroState.h"

#include "model/UiServices.h"
#include "shell/DataEx.h"

namespace voren {

namespace {

struct State {
    std::unique_ptr<SCRIPT_Manager> engine;
    bool paused = false;
    bool traceOut = false;
    std::string dicomImportPath;
    std::string projectImportPath;
    std::unique_ptr<TDataEx> dex;
};

State& S() {
    static State state;
    return state;
}

} // namespace

void InitMacroEngine() {
    State& s = S();
    s.engine = std::make_unique<SCRIPT_Manager>();
    SetScriptParams(&s.engine->SCRIPTparams);
    CurrentUi().SetMacroMode(false);
    CurrentUi().SetMacroAbortRequested(false);
    s.dicomImportPath.clear();
    s.projectImportPath.clear();
    s.paused = false;
    s.traceOut = false;
    s.dex.reset();
}

void DoneMacroEngine() {
    State& s = S();
    s.dex.reset();
    s.paused = false;
}

SCRIPT_Manager& MacroEngine() {
    State& s = S();
    if (!s.engine) {
        s.engine = std::make_unique<SCRIPT_Manager>();
        SetScriptParams(&s.engine->SCRIPTparams);
    }
    return *s.engine;
}

void SetMacroStatus(MacroStatus status) {
    MacroEngine().Status = status;
    CurrentUi().SetMacroAbortRequested(status == msAbort);
}

bool MacroPaused() {
    return S().paused;
}

void SetMacroPaused(bool on) {
    S().paused = on;
}

bool TraceOut() {
    return S().traceOut;
}

void SetTraceOut(bool on) {
    S().traceOut = on;
}

std::string& DicomImportPath() {
    return S().dicomImportPath;
}

std::string& ProjectImportPath() {
    return S().projectImportPath;
}

TDataEx* CurrentDataEx() {
    return S().dex.get();
}

void SetCurrentDataEx(std::unique_ptr<TDataEx> dex) {
    S().dex = std::move(dex);
}

void NoteMacroErrorLine(std::string_view text) {
    if (TDataEx* dex = CurrentDataEx()) dex->SetErrMsg(std::string(text));
}

} // namespace voren
