/*
 * Keeps the XML file through which a macro run tells a controlling program its project, macro,
 * status, error message and result tables. The object holds the same facts in its fields; each
 * change goes into the fields first, then the file is loaded, altered and saved, or rebuilt from
 * the fields when it cannot be loaded. Writing goes through Save, which also keeps a copy ready
 * for an emergency exit and deals with a file that could not be written. CreateFromFile goes the
 * other way and fills an object from an existing file, with IntErr telling that something could
 * not be read.
 */
#include "shell/DataEx.h"

#include "model/ExitCleanup.h"
#include "model/Format.h"
#include "model/GuiThread.h"
#include "model/StringUtils.h"
#include "model/TextFile.h"
#include "model/UiServices.h"
#include "model/Version.h"
#include "shell/XmlDoc.h"

#include <iomanip>
#include <locale>
#include <sstream>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace voren {

namespace {

constexpr const char* kFileName = "DEX.xml";
constexpr const char* kRoot = "VORENDataExchangeFile";
constexpr const char* kStyleSheet = "type=\"text/xsl\" href=\"c:\\VOREN\\dex.xsl\"";

// A missing value becomes an empty text, which ReadTables turns back into NoValue. Others are
// rounded to three decimals, so 1.23456 is read back as 1.235.
std::string Num(double v) {
    return dex::HasValue(v) ? Format("%3.3f", {v}) : std::string();
}

// Writes all five settings and results, numbered from 0, even when they hold no value. ReadTables
// counts on this unbroken order.
void AddTable(xml::Node& root, const TXMLData& d) {
    xml::Node& t = root.AddElement("Table");
    t.AddTextElement("data_type", d.res_type);
    t.AddTextElement("region_id", d.region_id);
    t.AddTextElement("region_type", d.region_type.empty() ? std::string("Unknown") : d.region_type);
    t.AddTextElement("dose_mode", d.dose_mode);
    for (int i = 0; i < 5; ++i)
        t.AddTextElement(Format("setting-%d", {i}), Num(d.setting[static_cast<std::size_t>(i)]));
    for (int i = 0; i < 5; ++i)
        t.AddTextElement(Format("result-%d", {i}), Num(d.results[static_cast<std::size_t>(i)]));
}

// The Prefix element of a document; null when it has none.
xml::Node* FindPrefix(xml::Document& doc) {
    if (!doc.root) return nullptr;
    // A document whose root is itself the Prefix is accepted as well.
    if (doc.root->name == "Prefix") return doc.root.get();
    std::vector<xml::Node*> prefixes;
    doc.root->FindAll("Prefix", prefixes);
    return prefixes.empty() ? nullptr : prefixes.front();
}

// The file as an emergency exit leaves it: the run stopped, as by an abort.
std::string StoppedCopy(const std::string& bytes) {
    xml::Document doc;
    // An empty result here or below means there is no usable copy, and Save then registers none.
    if (!xml::Parse(bytes, doc)) return {};
    xml::Node* prefix = FindPrefix(doc);
    if (!prefix) return {};
    // Only the status and the message change; the tables and the other entries stay as last saved.
    for (auto& child : prefix->children) {
        if (child->type != xml::Node::Type::Element) continue;
        if (child->name == "Status")
            child->SetText(Format("%d", {dex::StoppedByUser}));
        else if (child->name == "ErrorMsg")
            child->SetText(TDataEx::StoppedMessage);
    }
    return doc.Write();
}

// Whether a name is the one name of a plain file: what may be emptied
// through it without writing into a file elsewhere (a second name of it, a
// link). Whose it is does not matter (a colleague's, in a folder both use).
bool PlainFileOneName(const struct stat& st) {
    return S_ISREG(st.st_mode) && st.st_nlink == 1;
}

// A file that could not be written anew would show a controlling program an
// earlier state, perhaps an earlier run's success: it is removed (an unlink
// needs no room on the disk) or, in a folder that allows no removal, emptied
// where it is a plain file with one name. The words the console adds about
// it; empty when there was no file.
std::string DropStaleFile(const std::string& file) {
    struct stat st {};
    // Looks at the name itself, not at what a link points to. The result is kept to recognise the
    // file again after it has been opened.
    if (::lstat(file.c_str(), &st) != 0) return {};
    if (::unlink(file.c_str()) == 0) return "; the old file was removed";
    // The file vanished between the two calls, so nothing outdated is left to mention.
    if (errno == ENOENT) return {};
    if (!PlainFileOneName(st))
        return "; the old file could not be removed and is not emptied: it is not a plain file with one name "
               "(it may show an earlier run)";
    // Opened without truncating, and emptied only when it is still the file looked at.
    const int fd = ::open(file.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
        struct stat now {};
        // Another file may have taken the name since the first look. The check therefore asks the
        // open descriptor and compares device and inode, so the file that is checked is the very
        // one that is emptied.
        const bool same = ::fstat(fd, &now) == 0 && PlainFileOneName(now) && now.st_dev == st.st_dev &&
                          now.st_ino == st.st_ino;
        const bool emptied = same && ::ftruncate(fd, 0) == 0;
        ::close(fd);
        if (emptied) return "; the old file was emptied";
    }
    return "; the old file could neither be removed nor emptied and may show an earlier run";
}

// Callers also test the root, since they need one to work on.
bool LoadDocument(const std::string& file, xml::Document& doc, std::string& error) {
    std::string bytes;
    if (!ReadFileBytes(file, bytes, &error)) return false;
    return xml::Parse(bytes, doc, &error);
}

} // namespace

// The user's locale is set on the stream alone, so number formats elsewhere in the program do not
// change.
void TDataEx::RegionalDateTime(const std::tm& t, std::string& date, std::string& time) {
    std::locale loc = std::locale::classic();
    try {
        loc = std::locale("");
    } catch (...) {
        // An environment naming a locale that is not installed: the classic one.
    }
    auto put = [&](const char* fmt) {
        std::ostringstream os;
        os.imbue(loc);
        os << std::put_time(&t, fmt);
        return os.str();
    };
    date = put("%x");
    time = put("%X");
}

std::string TDataEx::FourPartVersion() {
    std::string v = ProgramVersion();
    int parts = 1;
    for (char c : v) parts += c == '.';
    for (; parts < 4; ++parts) v += ".0";
    return v;
}

// Writes the file at once, as running and with the message "None", so the result of an earlier run
// in the same folder does not stand while this one works. The file name must be set before Save
// uses it.
TDataEx::TDataEx(std::string Path, std::string Prj, std::string Mac)
    : dexPath(std::move(Path)), dexProjName(Prj), dexeProjName(std::move(Prj)), dexMacName(std::move(Mac)),
      dexErrMsg("None"), dexVersion(FourPartVersion()), dexStatus(dex::Running) {
    SetFileName();
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    RegionalDateTime(t, dexDate, dexTime);
    Save(BuildFromFields());
}

// Without a folder the bare name is used, which means the current working directory.
void TDataEx::SetFileName() {
    dexfname =
        dexPath.empty() ? std::string(kFileName) : (std::filesystem::path(dexPath) / kFileName).string();
}

// Builds the whole document from memory, including the tables added so far, so a lost file can be
// replaced in full. The element names must match those in ModifyPrefix and ReadPrefix.
std::string TDataEx::BuildFromFields() const {
    xml::Document doc;
    auto pi = std::make_unique<xml::Node>();
    pi->type = xml::Node::Type::ProcessingInstruction;
    pi->name = "xml-stylesheet";
    pi->value = kStyleSheet;
    doc.prolog.push_back(std::move(pi));
    doc.root = xml::Node::Element(kRoot);
    xml::Node& prefix = doc.root->AddElement("Prefix");
    prefix.AddTextElement("ProjectName", dexProjName);
    prefix.AddTextElement("exProjectName", dexeProjName);
    prefix.AddTextElement("MacroName", dexMacName);
    prefix.AddTextElement("creation_date", dexDate);
    prefix.AddTextElement("creation_time", dexTime);
    prefix.AddTextElement("voren_version", dexVersion);
    prefix.AddTextElement("Status", Format("%d", {dexStatus}));
    prefix.AddTextElement("ErrorMsg", dexErrMsg);
    for (const TXMLData& d : added_) AddTable(*doc.root, d);
    return doc.Write();
}

// Withdraws the exit copy registered under this object, so an emergency exit later on does not
// write a stopped state over the file.
TDataEx::~TDataEx() {
    ClearExitFile(this);
}

// The exit copy is made from the very bytes just saved, and only while the status is running. With
// another status it is withdrawn, so an emergency exit cannot turn a finished run into a stopped
// one. The status field must therefore be set before this call, as SetStatus does.
void TDataEx::Save(const std::string& bytes) {
    std::string error;
    if (!SaveFileAtomic(dexfname, bytes, &error)) ReportWriteError(error);
    // A program that must end at once still tells that the run stopped.
    std::string stopped = dexStatus == dex::Running ? StoppedCopy(bytes) : std::string();
    if (stopped.empty())
        ClearExitFile(this);
    else
        SetExitFile(this, dexfname, std::move(stopped));
}

// The outdated file is dealt with at each failure, but the warning comes at most once per object.
// A first failure off the GUI thread is only recorded.
void TDataEx::ReportWriteError(const std::string& what) {
    const std::string fate = DropStaleFile(dexfname);
    if (writeFailed_) return;
    writeFailed_ = true;
    writeError_ = what;
    if (OnGuiThread()) {
        MacroOutput("Warning: the data-exchange file " + dexfname + " could not be written: " + what + fate, false,
                    koWarning);
    }
}

void TDataEx::AddDataTable(const TXMLData& data) {
    // The table is remembered before the file is touched, so the rebuild below already contains
    // it.
    added_.push_back(data);
    xml::Document doc;
    std::string error;
    if (!LoadDocument(dexfname, doc, error) || !doc.root) {
        // The file went missing or was damaged during the run: write it anew.
        Save(BuildFromFields());
        return;
    }
    AddTable(*doc.root, data);
    Save(doc.Write());
}

// Loads the file again and changes only the first Prefix, so the tables in it survive. Elements
// that are absent are not added, and the creation date and time are left as they are.
void TDataEx::ModifyPrefix() {
    xml::Document doc;
    std::string error;
    std::vector<xml::Node*> prefixes;
    if (LoadDocument(dexfname, doc, error) && doc.root) {
        if (doc.root->name == "Prefix") prefixes.push_back(doc.root.get());
        doc.root->FindAll("Prefix", prefixes);
    }
    // With no Prefix to change, or no readable file, the document is written anew from the fields.
    if (prefixes.empty()) {
        Save(BuildFromFields());
        return;
    }
    for (auto& child : prefixes.front()->children) {
        if (child->type != xml::Node::Type::Element) continue;
        const std::string& n = child->name;
        if (n == "ProjectName")
            child->SetText(dexProjName);
        else if (n == "exProjectName")
            child->SetText(dexeProjName);
        else if (n == "MacroName")
            child->SetText(dexMacName);
        else if (n == "Status")
            child->SetText(Format("%d", {dexStatus}));
        else if (n == "ErrorMsg")
            child->SetText(dexErrMsg);
        else if (n == "voren_version")
            child->SetText(dexVersion);
    }
    Save(doc.Write());
}

void TDataEx::SetErrMsg(const std::string& ErrMsg) {
    // The message is never left empty, and a long one is cut to a fixed number of bytes to keep
    // the file small.
    dexErrMsg = ErrMsg.empty() ? std::string("None") : BoundedText(ErrMsg, MaxErrorMessageBytes);
    ModifyPrefix();
}

void TDataEx::SetStatus(int32_t newStatus) {
    dexStatus = newStatus;
    ModifyPrefix();
}

// ---- reading ----

std::unique_ptr<TDataEx> TDataEx::CreateFromFile(std::string Path0) {
    std::unique_ptr<TDataEx> d(new TDataEx());
    d->dexPath = std::move(Path0);
    // The error flag starts as set, so a missing file still gives an object, one with IntErr true.
    // Tables are read only after the prefix was read without error.
    d->IntErr = true;
    d->SetFileName();
    std::error_code ec;
    if (std::filesystem::exists(d->dexfname, ec)) {
        d->IntErr = false;
        d->dexTableCount = 0;
        d->ReadPrefix(d->dexPath);
        if (!d->IntErr) d->ReadTables();
    }
    return d;
}

void TDataEx::ReadPrefix(const std::string& Path0) {
    dexPath = Path0;
    SetFileName();
    xml::Document doc;
    std::string error;
    if (!LoadDocument(dexfname, doc, error) || !doc.root) {
        IntErr = true;
        return;
    }
    std::vector<xml::Node*> prefixes;
    if (doc.root->name == "Prefix") prefixes.push_back(doc.root.get());
    doc.root->FindAll("Prefix", prefixes);
    // A document without a Prefix is no error here: the fields keep their values and the tables
    // are still read.
    if (prefixes.empty()) return;
    for (auto& child : prefixes.front()->children) {
        if (child->type != xml::Node::Type::Element) continue;
        const std::string& n = child->name;
        if (n == "ProjectName")
            dexProjName = child->Text();
        else if (n == "exProjectName")
            dexeProjName = child->Text();
        else if (n == "MacroName")
            dexMacName = child->Text();
        else if (n == "ErrorMsg")
            dexErrMsg = child->Text();
        else if (n == "voren_version")
            dexVersion = child->Text();
        else if (n == "Status") {
            // A status that is no number becomes 0 and raises the error flag, which makes
            // CreateFromFile leave the tables out. The remaining prefix entries are still read.
            int32_t v = 0;
            if (!ParseInt(child->Text(), v)) {
                v = 0;
                IntErr = true;
            }
            dexStatus = v;
        }
    }
}

void TDataEx::ReadTables() {
    xml::Document doc;
    std::string error;
    if (!LoadDocument(dexfname, doc, error) || !doc.root) {
        IntErr = true;
        return;
    }
    std::vector<xml::Node*> tables;
    if (doc.root->name == "Table") tables.push_back(doc.root.get());
    doc.root->FindAll("Table", tables);
    // Tables beyond the limit are left out, the last ones first to go, which bounds the memory a
    // large file can claim.
    if (tables.size() > static_cast<std::size_t>(limits::MaxResultTables)) {
        tables.resize(static_cast<std::size_t>(limits::MaxResultTables));
    }
    dexTables.assign(tables.size(), TXMLData{});
    dexTableCount = static_cast<int32_t>(tables.size());
    // Empty text means no value. Text that is no number gives 0 and raises the error flag, but
    // reading goes on.
    auto number = [this](const xml::Node& n) {
        double v = 0;
        if (n.Text().empty()) return dex::NoValue;
        if (!ParseDouble(n.Text(), v)) {
            IntErr = true;
            return 0.0;
        }
        return v;
    };
    for (std::size_t i = 0; i < tables.size(); ++i) {
        TXMLData& d = dexTables[i];
        // Settings and results are taken strictly in number order, each with its own counter. If
        // setting-0 is absent, setting-1 does not match the expected name and no setting of that
        // table is read; the slots keep their initial values.
        std::size_t nSet = 0, nRes = 0;
        for (auto& child : tables[i]->children) {
            if (child->type != xml::Node::Type::Element) continue;
            const std::string& n = child->name;
            if (n == "data_type")
                d.res_type = child->Text();
            else if (n == "region_id")
                d.region_id = child->Text();
            else if (n == "region_type")
                d.region_type = child->Text();
            else if (n == "dose_mode")
                d.dose_mode = child->Text();
            else if (nSet < 5 && n == Format("setting-%d", {nSet}))
                d.setting[nSet++] = number(*child);
            else if (nRes < 5 && n == Format("result-%d", {nRes}))
                d.results[nRes++] = number(*child);
        }
    }
}

} // namespace voren
