#pragma once
// A fixture for window and dialog tests: installs fresh headless UI services
// for the test and fails in its tear-down when an error message box or an
// error console line was recorded that the test did not announce with
// ExpectError (matched by substring).
#include "model/UiServices.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vtest {

class UiFixture : public ::testing::Test {
protected:
    voren::HeadlessUiServices Ui;
    voren::ScopedUiServices UiScope{Ui};

    // An error whose text contains `part` is part of this test.
    void ExpectError(const std::string& part) { expected_.push_back(part); }

    void TearDown() override {
        for (const auto& m : Ui.Messages)
            if (m.Kind == voren::MessageKind::Error && !Expected(m.Text))
                ADD_FAILURE() << "unexpected error message: " << m.Text;
        for (const auto& l : Ui.ConsoleLog.Lines)
            if (l.Kind == voren::koError && !Expected(l.Text))
                ADD_FAILURE() << "unexpected error line: " << l.Text;
    }

private:
    bool Expected(const std::string& text) const {
        for (const std::string& e : expected_)
            if (text.find(e) != std::string::npos) return true;
        return false;
    }
    std::vector<std::string> expected_;
};

} // namespace vtest
