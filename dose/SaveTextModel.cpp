/*
 * Joins the caller's lines for display and writes the edited ones to disk; SaveDVHs asks nothing
 * itself, so a caller that wants the overwrite question calls ConfirmOverwrite first.
 */
#include "dose/SaveTextModel.h"

#include "model/TextFile.h"
#include "model/UiServices.h"

namespace voren {

TSaveTextModel::View TSaveTextModel::GetView() const {
    View v;
    for (size_t i = 0; i < TheText.size(); ++i) {
        if (i > 0) v.Text += '\n';
        v.Text += TheText[i];
    }
    return v;
}

bool TSaveTextModel::ConfirmOverwrite(const std::filesystem::path& file) {
    std::error_code ec;
    // With the error_code overload a failed lookup does not throw: it counts as "no file".
    if (!std::filesystem::exists(file, ec)) return true;
    const std::string text = "File:\n" + file.string() + "\nexists\nOverwrite it?";
    return CurrentUi().AskQuestion(text, QuestionButtons::YesNo, Answer::No) == Answer::Yes;
}

bool TSaveTextModel::SaveDVHs(const std::filesystem::path& file, const std::vector<std::string>& lines) {
    std::string err;
    if (SaveTextLines(file, lines, LineEnd::CRLF, &err)) return true;
    ReportToUser(koWarning, "Error: " + err);
    return false;
}

} // namespace voren
