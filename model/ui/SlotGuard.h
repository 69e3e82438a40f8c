#pragma once
// No exception leaves a Qt slot or event handler: the slot body runs inside
// SlotGuard.
//
//     void Dialog::ImportBtnClick() {
//         model::SlotGuard([&] { ... });
//     }
//
// A failure is handed to `failed` with its text; without one it is reported
// to the user as an error ("Error: <text>", ReportToUser). A macro abort has
// already written its console line and ends the slot quietly. Returns whether
// the body ran to its end.
#include "model/UiServices.h"

#include <exception>
#include <functional>
#include <string>

namespace voren::model {

template <class Body>
bool SlotGuard(Body&& body, const std::function<void(const std::string&)>& failed = {}) noexcept {
    std::string why;
    try {
        body();
        return true;
    } catch (const MacroAborted&) {
        return false;
    } catch (const std::exception& e) {
        why = e.what();
    } catch (...) {
        why = "unexpected failure";
    }
    try {
        if (failed)
            failed(why);
        else
            ReportToUser(koError, "Error: " + why);
    } catch (...) {
    }
    return false;
}

} // namespace voren::model
