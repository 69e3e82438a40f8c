/*
 * Holds the state and rules of one dialog that serves as New, Properties and Save As, with no
 * widget code. A Show method picks the mode and which controls are enabled, the setters then
 * change view_ one control at a time, and Ok decides whether CloseQuery lets the dialog go. Result
 * turns view_ and strPath_ back into values for the caller. The linac is kept both as a list item
 * and as model_, because a project's model may lie outside the offered list.
 */
#include "setup/NewProjectModel.h"

#include "model/FileUtils.h"
#include "model/LinacCatalogue.h"
#include "model/TextFile.h"

namespace voren {

namespace {

constexpr int DefaultItem = 3; // Varian Clinac 2100 (model 6)
constexpr int PhotonIndex = OpModePhoton - 1;

// Plain ASCII ranges, so accented letters fail whatever the locale; every byte of a multi-byte
// character fails too.
bool IsIdChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Length of the UTF-8 sequence that starts with `lead` (1 for stray bytes).
std::size_t Utf8Length(unsigned char lead) {
    if (lead >= 0xF0 && lead < 0xF8) return 4;
    if (lead >= 0xE0) return lead < 0xF0 ? 3 : 1;
    if (lead >= 0xC0) return 2;
    return 1;
}

// The first `count` characters (UTF-8 code points) of `s`.
std::string_view FirstChars(std::string_view s, int count) {
    // The limit counts characters, not bytes: twenty two-byte letters keep all 40 bytes, and a cut
    // falls between whole sequences.
    std::size_t pos = 0;
    for (int i = 0; i < count && pos < s.size(); ++i)
        pos += Utf8Length(static_cast<unsigned char>(s[pos]));
    // A sequence broken off at the end of the text can push pos past it, hence the min.
    return s.substr(0, std::min(pos, s.size()));
}

// The model's linac rule: which operation modes a model allows.
bool ModelAllowsElectrons(int model) {
    return model == 6 || model == 7;
}

std::string JoinLines(const std::vector<std::string>& lines) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) text += '\n';
        text += lines[i];
    }
    return text;
}

} // namespace

EditCheck CheckNewProjectId(std::string_view id) {
    if (id.empty()) return {false, " The field ID cannot be empty."};
    if (id.find(' ') != std::string_view::npos) return {false, " The field ID cannot contains space characters"};
    if (id.find('.') != std::string_view::npos) return {false, " The field ID contains no-allowed characters (\".\")"};
    for (std::size_t i = 0; i < id.size(); ++i) {
        if (IsIdChar(id[i])) continue;
        // The hint quotes the whole offending character, not its first byte, so that the message
        // stays readable UTF-8; the min covers a sequence cut short by the end of the Id.
        const std::size_t n = std::min(Utf8Length(static_cast<unsigned char>(id[i])), id.size() - i);
        return {false, " The field ID contains no-allowed characters (\"" + std::string(id.substr(i, n)) + "\")"};
    }
    return {true, {}};
}

bool ProjectNameTaken(const std::filesystem::path& parent, std::string_view id) {
    return FindExistingFile(parent, id).has_value();
}

// Inverse of ModelOfItem: model 6 gives 6 - 2 - 1 = 3, model 8 gives 5, while models 2 and 9 give
// -1.
int TNewProjectModel::ItemOfModel(int model) {
    const int item = model - flinac - 1;
    return item >= 0 && item < llinac - flinac ? item : -1;
}

// Names follow the item order: item 0 is k = 2, so it asks for the name of model 3, as
// ModelOfItem(0) does.
std::vector<std::string> TNewProjectModel::LinacItems() {
    std::vector<std::string> items;
    for (int k = flinac; k < llinac; ++k) items.emplace_back(LinacName(k + 1));
    return items;
}

TNewProjectModel::TNewProjectModel() {
    view_.LinacItem = DefaultItem;
    view_.OpModeIndex = PhotonIndex;
    model_ = ModelOfItem(DefaultItem);
}

// The linac item and operation mode are not reset, so the last choice survives. TextPath shows the
// bare folder until SetId or ChooseFolder rebuilds the labels with the Id.
void TNewProjectModel::ShowCommon(const std::filesystem::path& currentFolder, bool clearNotes) {
    view_.Id.clear();
    view_.Name.clear();
    view_.IdHint.clear();
    view_.TextFname.clear();
    view_.TextFnameHint.clear();
    if (clearNotes) view_.Notes.clear();
    currentFolder_ = currentFolder;
    strPath_ = currentFolder;
    view_.TextPath = strPath_.string();
    view_.TextPathHint = strPath_.string();
    view_.IdEnabled = true;
    view_.BrowseEnabled = true;
}

void TNewProjectModel::ShowAsNew(const std::filesystem::path& currentFolder) {
    mode_ = Mode::New;
    ShowLtd_ = false;
    SaveAs_ = false;
    view_.Caption = "New Project ";
    ShowCommon(currentFolder, true);
    view_.LinacEnabled = true;
    view_.OpModeEnabled = true;
    // A new project needs an offered model: an empty choice left by an
    // earlier project of another model falls back to the default one.
    if (view_.LinacItem < 0) {
        view_.LinacItem = DefaultItem;
        view_.OpModeIndex = PhotonIndex;
    }
    // Save As or FillFrom may have left a project's model here, so it is derived again from the
    // item. The rule runs last because it may switch off the OpModeEnabled set above, and it reads
    // SaveAs_.
    model_ = ModelOfItem(view_.LinacItem);
    ApplyLinacRule();
}

void TNewProjectModel::ShowAsProperties() {
    mode_ = Mode::Properties;
    ShowLtd_ = true;
    SaveAs_ = false;
    view_.Caption = "Project Properties";
    view_.IdEnabled = false;
    view_.LinacEnabled = false;
    view_.OpModeEnabled = false;
    view_.BrowseEnabled = false;
}

void TNewProjectModel::ShowAsSaveAs(const std::filesystem::path& currentFolder, int projectModel, int projectOpMode,
                                    const std::vector<std::string>* notes) {
    mode_ = Mode::SaveAs;
    ShowLtd_ = false;
    SaveAs_ = true;
    view_.Caption = "Project Save As";
    ShowCommon(currentFolder, false);
    if (notes) view_.Notes = JoinLines(*notes);
    view_.LinacEnabled = false;
    view_.OpModeEnabled = false;
    view_.LinacItem = ItemOfModel(projectModel);
    // Kept apart from the item: when the model has no item, Result still returns it.
    model_ = projectModel;
    if (projectOpMode == OpModeElectron || projectOpMode == OpModePhoton) view_.OpModeIndex = projectOpMode - 1;
}

void TNewProjectModel::FillFrom(std::string_view id, std::string_view name, const std::vector<std::string>& notes,
                                int model, int opMode, const std::filesystem::path& parent) {
    // Must precede SetId, whose UpdateLabels builds the shown path from strPath_.
    strPath_ = parent;
    SetId(id);
    SetName(name);
    view_.Notes = JoinLines(notes);
    view_.LinacItem = ItemOfModel(model);
    model_ = model;
    if (opMode == OpModeElectron || opMode == OpModePhoton) view_.OpModeIndex = opMode - 1;
}

// The cut text is stored even when it breaks the rule, so the user sees what was typed beside the
// hint. An empty Id fails the returned check but shows no hint.
EditCheck TNewProjectModel::SetId(std::string_view id) {
    view_.Id = std::string(FirstChars(id, MaxIdLength));
    UpdateLabels();
    const EditCheck check = CheckNewProjectId(view_.Id);
    view_.IdHint = view_.Id.empty() ? std::string() : check.Hint;
    return check;
}

EditCheck TNewProjectModel::SetName(std::string_view name) {
    view_.Name = std::string(FirstChars(name, MaxNameLength));
    return {true, {}};
}

void TNewProjectModel::SetNotes(std::string_view text) {
    view_.Notes = std::string(text);
}

EditCheck TNewProjectModel::SetLinacItem(int item) {
    if (item < 0 || item >= llinac - flinac) return {false, "No such linac model"};
    view_.LinacItem = item;
    model_ = ModelOfItem(item);
    ApplyLinacRule();
    return {true, {}};
}

EditCheck TNewProjectModel::SetOpModeIndex(int index) {
    if (index != 0 && index != 1) return {false, "No such operation mode"};
    // Setting the current index again is accepted on a disabled control; only a change is refused.
    if (!view_.OpModeEnabled && index != view_.OpModeIndex)
        return {false, "The operation mode cannot be changed here"};
    view_.OpModeIndex = index;
    return {true, {}};
}

void TNewProjectModel::ChooseFolder(const std::filesystem::path& folder) {
    strPath_ = folder;
    UpdateLabels();
}

// Items 3 and 4 (models 6 and 7) leave the mode to the user, except in Save As. Other items force
// photons, so an earlier electron choice cannot survive a change of linac.
void TNewProjectModel::ApplyLinacRule() {
    if (view_.LinacItem < 0) return;
    if (ModelAllowsElectrons(ModelOfItem(view_.LinacItem))) {
        view_.OpModeEnabled = !SaveAs_;
    } else {
        view_.OpModeIndex = PhotonIndex;
        view_.OpModeEnabled = false;
    }
}

void TNewProjectModel::UpdateLabels() {
    view_.TextFname = view_.Id + ".vpj";
    view_.TextFnameHint = view_.TextFname;
    view_.TextPath = (strPath_ / view_.Id).string();
    view_.TextPathHint = strPath_.string();
}

// Properties accepts at once, since the project's own folder exists and would fail the name check.
// Otherwise the disk is searched only for a well-formed Id.
EditCheck TNewProjectModel::Ok() {
    if (ShowLtd_) {
        dCanClose_ = true;
        return {true, {}};
    }
    EditCheck check = CheckNewProjectId(view_.Id);
    if (check.Ok && ProjectNameTaken(strPath_, view_.Id))
        check = {false, "The project " + view_.Id + " already exists.\rUse a different ID."};
    dCanClose_ = check.Ok;
    return check;
}

void TNewProjectModel::Cancel() {
    dCanClose_ = true;
}

// ShowLtd_ is cleared whatever the answer, so read ShowLtd() before this call.
bool TNewProjectModel::CloseQuery() {
    ShowLtd_ = false;
    return dCanClose_;
}

// Nothing is checked here; the values are meant to be read after Ok has accepted them.
NewProjectResult TNewProjectModel::Result() const {
    NewProjectResult r;
    r.Id = view_.Id;
    r.Name = view_.Name;
    r.Notes = SplitTextLines(view_.Notes);
    r.FileName = view_.TextFname;
    r.Path = strPath_;
    r.Folder = strPath_ / view_.Id;
    r.LinacModel = view_.LinacItem >= 0 ? ModelOfItem(view_.LinacItem) : model_;
    r.OpMode = view_.OpModeIndex + 1;
    return r;
}

} // namespace voren
