/*
 * Thin glue between the Qt panel and the view it hosts: calls are forwarded to view_, and the
 * parent's hidden state is copied in before template, DRR and paint work.
 */
#include "views/ui/BEVPanel.h"

namespace voren::views {

TBEVPanel::TBEVPanel(QWidget* parent, int child0) : TOGLPanel(parent, child0, false, view_) {
    view_.Initialize();
    view_.SetClientSize(width(), height());
}

void TBEVPanel::SyncHidden() {
    // A parent of another type gives null, which counts as not hidden.
    const auto* pp = dynamic_cast<const TOGLParentPanel*>(parentWidget());
    view_.BEV().Hidden = pp && pp->Hidden;
}

void TBEVPanel::SetDRRTemplate(DRRTemplateNames name, bool redraw) {
    SyncHidden();
    view_.SetDRRTemplate(name, redraw);
}

void TBEVPanel::UpdateDRR(bool force) {
    SyncHidden();
    view_.UpdateDRR(force);
}

void TBEVPanel::SetImageViewPort(double L, double T) {
    view_.SetClientSize(width(), height());
    view_.SetImageViewPort(L, T);
}

void TBEVPanel::paintGL() {
    SyncHidden();
    TOGLPanel::paintGL();
}

} // namespace voren::views
