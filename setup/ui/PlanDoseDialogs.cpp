#include "setup/ui/PlanDoseDialogs.h"

#include "setup/ui/FieldDlg.h"
#include "views/SetupDialogs.h"

#include <QApplication>

namespace voren::setup {

namespace {

class FieldDialog : public views::IFieldDialog {
public:
    bool Execute(TMachine& orgLinac, int32_t eFn, bool ctModel) override {
        return RunFieldDlg(orgLinac, eFn, ctModel, QApplication::activeWindow());
    }
};

} // namespace

void InstallPlanDoseDialogs() { views::InstallFieldDialog(std::make_unique<FieldDialog>()); }

} // namespace voren::setup
