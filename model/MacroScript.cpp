#include "model/MacroScript.h"

namespace voren {

void TSCRIPTparams::Clear() {
    SP_pCount = 0;
    SP_fCount = 0;
    SP_iCount = 0;
    SP_bCount = 0;
    SP_ParSeq.fill(spEmpty);
    SP_floats.fill(0.0);
    SP_Integers.fill(0);
    SP_bools.fill(false);
    SP_Strings.clear();
}

namespace {
TSCRIPTparams* g_params = nullptr;

TSCRIPTparams& BuiltInParams() {
    static TSCRIPTparams params;
    return params;
}
} // namespace

TSCRIPTparams& CurrentScriptParams() {
    return g_params ? *g_params : BuiltInParams();
}

void SetScriptParams(TSCRIPTparams* params) {
    g_params = params;
}

ScopedScriptParams::ScopedScriptParams(TSCRIPTparams& params) : previous_(g_params) {
    g_params = &params;
}

ScopedScriptParams::~ScopedScriptParams() {
    g_params = previous_;
}

} // namespace voren
