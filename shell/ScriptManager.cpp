/*
 * Turns one macro line into a command index and a set of typed parameter values. Interpret drops
 * the line end, sorts out comments, blank lines and the paused state, splits the rest into words_
 * and looks up the command in its first word. StoreCommandParams then walks that command's row
 * table, and StoreSpec finds each row's word or falls back to the row's default text. Both go
 * through the same Add... methods, which reserve room with Slot before writing to SCRIPTparams.
 * Row order therefore fixes where each value lands, and FindParam depends on the words_ left by
 * the latest Interpret.
 */
#include "shell/ScriptManager.h"

#include "model/Format.h"
#include "model/Limits.h"
#include "model/StringUtils.h"
#include "shell/MacroState.h"

#include <span>

namespace voren {

namespace {

// Changes only the ASCII letters a to z. Other bytes, such as those of UTF-8 names, pass through
// unchanged, so matching does not depend on the locale.
std::string Upper(std::string_view s) {
    std::string r(s);
    for (char& c : r) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return r;
}

bool ContainsUpper(std::string_view word, std::string_view key) {
    return Upper(word).find(Upper(key)) != std::string::npos;
}

// The value of a word: the second of its "="-separated pieces (empty pieces
// dropped); empty when there is none.
std::string ValueOf(std::string_view word) {
    const sList pieces = SplitByChar(word, '=', nullptr, INT32_MAX);
    return pieces.size() >= 2 ? pieces[1] : std::string();
}

// Fixed English names, because strftime's month names would follow the locale and change the tag.
constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

} // namespace

// Table order settles a word that contains several entries: "config.simulate" holds both
// "config.simu" (6) and "simulate" (9), and the loop returns 6. A new entry that is part of a
// later one would capture that one's lines, so place it with care.
int32_t FindMacroCommand(std::string_view Word) {
    const std::string w = Upper(Word);
    for (std::size_t i = 0; i < MacroCommands.size(); ++i) {
        if (w.find(Upper(MacroCommands[i])) != std::string::npos) return static_cast<int32_t>(i);
    }
    return -1;
}

std::string MakeStartTag(const std::tm& t) {
    // An out-of-range month falls back to January, which keeps the index into kMonths within
    // bounds. The other fields are printed as they come.
    const int mon = (t.tm_mon >= 0 && t.tm_mon < 12) ? t.tm_mon : 0;
    // std::tm counts months from 0 and years from 1900, so tm_mon 2, tm_mday 7 and tm_year 124
    // give "Mar07-2024". The precision in "%.2d" pads with zeros and keeps the tag's width
    // constant for ordinary dates.
    return std::string(kMonths[static_cast<std::size_t>(mon)]) +
           Format("%.2d-%.4d@%.2d%.2d%.2d", {t.tm_mday, t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec});
}

std::string MakeStartTag() {
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    // localtime_r fills the caller's own struct, whereas localtime returns a buffer shared across
    // the process.
    localtime_r(&now, &t);
    return MakeStartTag(t);
}

// ---- parameter table ----

namespace {

enum class PK {
    Logical, // present?
    Integer, // whole number
    Float,   // decimal number
    Text,    // as written
    FloatList,
    TextList,
    Choice, // an integer chosen by the first key present among `choices`
    NotFlag // logical: true unless the key is present
};

// One alternative of a Choice row: finding `key` on the line stores `value` as an integer.
struct Choice {
    std::string_view key;
    int32_t value;
};

} // namespace

// One row of a command's parameter table. Rows are initialized by position, so a new field belongs
// at the end, with a default, or the existing rows change meaning.
struct SCRIPT_Manager::ParamSpec {
    PK kind;
    std::string_view key;
    // Runs through the same parser as a typed value, so it must be valid text for the row's kind,
    // for example "0.5,0.5,0.5" for a list of three numbers.
    std::string_view def = {};      // default text when the key is absent
    int32_t minCount = 0;           // lists: least element count; -1: as many as the last text list
    std::string_view required = {}; // EMsg when the key is absent; empty: optional
    std::span<const Choice> choices = {};
    // When false, a line without any of the keys adds no integer at all, so the reader has to go
    // by the integer count and not by a fixed position.
    bool storeWhenNone = true; // Choice: store `def` when no key is present
};

namespace {

// Longer keys come first because matching is by containment: "\rotationalfull" also contains
// "\rotational" and would give 1 instead of 2 if the two were swapped.
constexpr Choice kVrModels[] = {
    {"\\rotationalfull", 2}, {"\\rotational", 1}, {"\\roulettefull", 4}, {"\\roulette", 3}};
// Array order, not word order, decides when both keys are present: "\smooth=both \smooth=ref"
// stores 1.
constexpr Choice kSmoothing[] = {{"\\smooth=ref", 1}, {"\\smooth=both", 2}};

} // namespace

// The returned span points into the tables below, which are static so that it stays valid after
// the return. Moving a row moves its value in the typed arrays, so whatever reads those positions
// must change with it.
std::span<const SCRIPT_Manager::ParamSpec> SCRIPT_Manager::SpecsOf(int32_t index) {
    using P = ParamSpec;
    static const P importDynalogs[] = {{PK::Logical, "\\uniform"},
                                       {PK::Float, "\\timeres=", "500"},
                                       {PK::Float, "\\tolerance=", "0.1"},
                                       {PK::Logical, "\\resetangles"},
                                       {PK::Logical, "\\fromexpected"}};
    static const P importCT[] = {
        {PK::Logical, "\\reduce"}, {PK::Logical, "\\segment"}, {PK::Logical, "\\compact"}};
    // A list row fills several slots from one key. "import.plan" alone stores the integers 300 and
    // 1 and the floats 62.5, 11 and 0.4, five parameters in all.
    static const P importPlan[] = {{PK::Integer, "\\mlc=", "300"},
                                   {PK::Integer, "\\cpmul=", "1"},
                                   {PK::FloatList, "\\cone=", "62.5,11,0.4", 3}};
    static const P importStructures[] = {
        {PK::Logical, "\\airoutbody"}, {PK::Logical, "\\fillbody"}, {PK::Logical, "\\segment"}};
    // Each kind is numbered on its own: "config.simu \cpus=8" stores the strings s1 and zelvoran,
    // two false flags, the floats 0, -1 and 0, and the integers 60 and 8.
    static const P configSimu[] = {
        {PK::Text, "\\seg=", "s1"},   {PK::Text, "\\engine=", "zelvoran"}, {PK::Logical, "\\coarse"},
        {PK::Logical, "\\seeds"},     {PK::Float, "\\time=", "0"},         {PK::Float, "\\histories=", "-1"},
        {PK::Float, "\\sigma=", "0"}, {PK::Integer, "\\refresh=", "60"},   {PK::Integer, "\\cpus=", "1"}};
    // The model choice stores its 0 even when no key is given, which keeps \split= in third place:
    // "config.vr \split=8" yields the integers 0, 0, 8.
    static const P configVR[] = {{PK::Integer, "\\force=", "0"},
                                 {PK::Choice, "", "0", 0, {}, kVrModels},
                                 {PK::Integer, "\\split=", "0"},
                                 {PK::Float, "\\eabs=", "0.0"}};
    // The leading backslash is part of the key and keeps similar names apart: "\ethreshold=5" does
    // not contain "\threshold=". The flag "\ref=external" needs its whole text, so another value
    // after "\ref=" leaves it false.
    static const P gamma[] = {{PK::Logical, "\\voren"},
                              {PK::Float, "\\deltadose=", "3.0"},
                              {PK::Float, "\\dta=", "0.3"},
                              {PK::Float, "\\threshold=", "1"},
                              {PK::Float, "\\unc=", "70"},
                              {PK::Float, "\\ethreshold=", "0"},
                              {PK::Text, "\\region=", ""},
                              {PK::Logical, "\\ref=external"},
                              {PK::Choice, "", "0", 0, {}, kSmoothing, false},
                              {PK::Logical, "\\report"},
                              {PK::Logical, "\\extended"},
                              {PK::Logical, "\\local"}};
    // \mats= must stay ahead of \thicks=, whose minimum of -1 stands for the number of materials
    // just stored. With two sizes and three bins, n materials and n thicknesses take 5 + 2n slots,
    // so 13 materials fit into 32 and 14 do not.
    static const P phantom[] = {
        {PK::FloatList, "\\dim=", "40.25,40.25", 2},
        {PK::FloatList, "\\bin=", "0.5,0.5,0.5", 3},
        {PK::TextList, "\\mats=", "", 1, "Error parameter \\mats= is mandatory"},
        {PK::FloatList, "\\thicks=", "", -1, "Error parameter \\thicks= is mandatory"}};
    static const P configField[] = {{PK::Integer, "\\field=", "1"},
                                    {PK::FloatList, "\\rotations=", "-1,0,0", 3},
                                    {PK::FloatList, "\\jaws=", "-1,5,5,5", 4},
                                    {PK::FloatList, "\\iso=", "-1,0,0", 3},
                                    {PK::Integer, "\\mlc=", "-1"},
                                    {PK::Integer, "\\eappl=", "-1"},
                                    {PK::FloatList, "\\cone=", "0,0,0", 3}};
    static const P list[] = {{PK::Logical, "\\linacs"},
                             {PK::Logical, "\\energies"},
                             {PK::Logical, "\\mlcs"},
                             {PK::Logical, "\\eapplicators"},
                             {PK::Logical, "\\materials"}};
    static const P removeField[] = {{PK::Integer, "\\field=", "-1"}};
    static const P calibrate[] = {
        {PK::Float, "\\measured=", "1.0"},
        {PK::Float, "\\mu=", "100"},
        {PK::Float, "\\calculated=", "", 0, "Error parameter \\calulated= is mandatory"},
        {PK::Float, "\\bsf=", "1.0"}};
    static const P configBeam[] = {{PK::Integer, "\\nominal=", "1"},
                                   {PK::Float, "\\energy=", "-1"},
                                   {PK::Float, "\\efwhm=", "0"},
                                   {PK::Float, "\\focal=", "0"},
                                   {PK::Float, "\\div=", "0"}};
    static const P newProject[] = {{PK::Text, "\\id=", "", 0, "Error: Parameter \\id= is mandatory "},
                                   {PK::Integer, "\\linac=", "6"},
                                   {PK::Integer, "\\mode=", "2"}};
    static const P configLinac[] = {{PK::Integer, "\\linac=", "6"}, {PK::Integer, "\\mode=", "2"}};
    // The flag is stored inverted: "trace.out" alone stores true, "trace.out \off" stores false.
    static const P traceOut[] = {{PK::NotFlag, "\\off"}};
    static const P saveDosePlane[] = {{PK::Integer, "\\dir=", "2"},
                                      {PK::Text, "\\format=", "opg"},
                                      {PK::Float, "\\plane=", "0.0"},
                                      {PK::Logical, "\\smooth"},
                                      {PK::Logical, "\\Gy"}};

    std::span<const P> specs;
    switch (index) {
    case mc::ImportDynalogs:
        specs = importDynalogs;
        break;
    case mc::ImportCT:
        specs = importCT;
        break;
    case mc::ImportPlan:
        specs = importPlan;
        break;
    case mc::ImportStructures:
        specs = importStructures;
        break;
    case mc::ConfigSimu:
        specs = configSimu;
        break;
    case mc::ConfigVR:
        specs = configVR;
        break;
    case mc::Gamma:
        specs = gamma;
        break;
    case mc::Phantom:
        specs = phantom;
        break;
    case mc::ConfigField:
        specs = configField;
        break;
    case mc::List:
        specs = list;
        break;
    case mc::RemoveField:
        specs = removeField;
        break;
    case mc::Calibrate:
        specs = calibrate;
        break;
    case mc::ConfigBeam:
        specs = configBeam;
        break;
    case mc::NewProject:
        specs = newProject;
        break;
    case mc::ConfigLinac:
        specs = configLinac;
        break;
    case mc::TraceOut:
        specs = traceOut;
        break;
    case mc::SaveDosePlane:
        specs = saveDosePlane;
        break;
    default:
        break; // no parameters; further words are ignored
    }
    return specs;
}

// These commands take the rest of the line as one path, so they bypass the row tables.
// StoreCommandParams and CommandParameters both have to ask here first.
bool SCRIPT_Manager::IsPathCommand(int32_t index) {
    return index == mc::SetDicomRepository || index == mc::SetVorenRepository || index == mc::LinkPSF;
}

// Built from the same tables the parser uses, so the reference follows them by itself. Only the
// path commands are described by hand.
std::vector<MacroParamInfo> SCRIPT_Manager::CommandParameters(int32_t index) {
    std::vector<MacroParamInfo> out;
    if (IsPathCommand(index)) {
        out.push_back({"\\path=", "text", "", true});
        return out;
    }
    for (const ParamSpec& spec : SpecsOf(index)) {
        const char* kind = "";
        switch (spec.kind) {
        case PK::Logical:
        case PK::NotFlag:
            kind = "flag";
            break;
        case PK::Integer:
            kind = "integer";
            break;
        case PK::Float:
            kind = "number";
            break;
        case PK::Text:
            kind = "text";
            break;
        case PK::FloatList:
            kind = "list of numbers";
            break;
        case PK::TextList:
            kind = "list of names";
            break;
        case PK::Choice:
            // A Choice row has no key of its own, so each alternative is listed as a flag. The
            // `continue` moves on to the next row and skips the common push_back below.
            for (const Choice& c : spec.choices) out.push_back({std::string(c.key), "flag", "", false});
            continue;
        }
        out.push_back({std::string(spec.key), kind, std::string(spec.def), !spec.required.empty()});
    }
    return out;
}

// Stops at the first row that fails. Values from earlier rows remain in SCRIPTparams, so they mean
// nothing unless this returns true.
bool SCRIPT_Manager::StoreCommandParams(int32_t index) {
    if (IsPathCommand(index)) return StorePath();
    const std::span<const ParamSpec> specs = SpecsOf(index);
    // Carries the length of the latest text list from one StoreSpec call to the next.
    int32_t lastTextList = 0;
    for (const ParamSpec& spec : specs) {
        if (!StoreSpec(spec, lastTextList)) return false;
    }
    return true;
}

bool SCRIPT_Manager::StoreSpec(const ParamSpec& spec, int32_t& lastTextListCount) {
    if (spec.kind == PK::Choice) {
        for (const Choice& c : spec.choices) {
            const int32_t at = FindParam(c.key);
            // The value is turned into text because AddIntParam parses text. The word found is
            // passed along for error messages only.
            if (at > 0) return AddIntParam(Format("%d", {c.value}), words_[static_cast<std::size_t>(at)]);
        }
        if (!spec.storeWhenNone) return true;
        return AddIntParam(spec.def, spec.def);
    }
    const int32_t at = FindParam(spec.key);
    const bool present = at > 0;
    if (spec.kind == PK::Logical)
        return AddBoolParam(present, present ? words_[static_cast<std::size_t>(at)] : "");
    if (spec.kind == PK::NotFlag)
        return AddBoolParam(!present, present ? words_[static_cast<std::size_t>(at)] : "");
    // Flags and choices have returned by now, so `required` matters only for rows that carry a
    // value.
    if (!present && !spec.required.empty()) {
        EMsg = std::string(spec.required);
        return false;
    }
    // `word` is what an error message quotes, `value` is what gets parsed. For an absent key both
    // are the default text.
    const std::string word = present ? words_[static_cast<std::size_t>(at)] : std::string(spec.def);
    const std::string value = present ? ValueOf(word) : std::string(spec.def);
    switch (spec.kind) {
    case PK::Integer:
        return AddIntParam(value, word);
    case PK::Float:
        return AddFloatParam(value, word);
    case PK::Text:
        return AddStringParam(value, word);
    case PK::FloatList: {
        // A negative minimum is replaced by the last text list's length: after "\mats=a,b,c" at
        // least three thicknesses are needed.
        const int32_t minCount = spec.minCount < 0 ? lastTextListCount : spec.minCount;
        return AddFloatListParam(value, word, minCount) >= 0;
    }
    case PK::TextList: {
        const int32_t n = AddStringListParam(value, word, spec.minCount);
        if (n < 0) return false;
        lastTextListCount = n;
        return true;
    }
    default:
        return true;
    }
}

bool SCRIPT_Manager::StorePath() {
    if (words_.size() < 2 || !ContainsUpper(words_[1], "\\PATH=")) {
        EMsg = "Error: Unrecognized parameters: " + (words_.size() >= 2 ? words_[1] : std::string());
        return false;
    }
    // Joins the words again so that a path with spaces survives the split: "\path=/data/my run"
    // arrives as two words and gives "/data/my run". The leading blank lands in the piece before
    // "=", which ValueOf discards.
    std::string joined;
    for (std::size_t i = 1; i < words_.size(); ++i) {
        joined += ' ';
        joined += words_[i];
    }
    return AddStringParam(ValueOf(joined), joined);
}

// ---- storers ----

bool SCRIPT_Manager::Slot(ScriptParKind kind, std::string_view word) {
    TSCRIPTparams& p = SCRIPTparams;
    int32_t kindCount = 0;
    switch (kind) {
    case spLogical:
        kindCount = p.SP_bCount;
        break;
    case spInteger:
        kindCount = p.SP_iCount;
        break;
    case spFloat:
        kindCount = p.SP_fCount;
        break;
    default:
        kindCount = static_cast<int32_t>(p.SP_Strings.size());
        break;
    }
    // Checks both limits before changing anything, so a refused value leaves the counts as they
    // were.
    if (p.SP_pCount >= MaxScriptParams || kindCount >= MaxScriptParams) {
        EMsg = Format("Error: More than %d values in the line at parameter: %s", {MaxScriptParams, word});
        return false;
    }
    // Records the kind of each value in storing order, across all four arrays. Only the overall
    // count advances here; the caller must add the value and raise its own kind's count right
    // after, or the two drift apart.
    p.SP_ParSeq[static_cast<std::size_t>(p.SP_pCount)] = kind;
    ++p.SP_pCount;
    return true;
}

bool SCRIPT_Manager::AddBoolParam(bool Present, std::string_view word) {
    if (!Slot(spLogical, word)) return false;
    TSCRIPTparams& p = SCRIPTparams;
    p.SP_bools[static_cast<std::size_t>(p.SP_bCount++)] = Present;
    return true;
}

bool SCRIPT_Manager::AddIntParam(std::string_view value, std::string_view word) {
    int32_t v = 0;
    // Parsing comes before Slot so that bad text does not use up a place in the sequence.
    if (!ParseInt(value, v)) {
        EMsg = "Error" + Format(" in parameter %s", {word});
        return false;
    }
    if (!Slot(spInteger, word)) return false;
    TSCRIPTparams& p = SCRIPTparams;
    p.SP_Integers[static_cast<std::size_t>(p.SP_iCount++)] = v;
    return true;
}

bool SCRIPT_Manager::AddFloatParam(std::string_view value, std::string_view word) {
    double v = 0;
    if (!ParseDouble(value, v)) {
        EMsg = "Error" + Format(" in parameter: %s", {word});
        return false;
    }
    if (!Slot(spFloat, word)) return false;
    TSCRIPTparams& p = SCRIPTparams;
    p.SP_floats[static_cast<std::size_t>(p.SP_fCount++)] = v;
    return true;
}

bool SCRIPT_Manager::AddStringParam(std::string_view value, std::string_view word) {
    if (!Slot(spText, word)) return false;
    SCRIPTparams.SP_Strings.emplace_back(value);
    return true;
}

// Returns the number of values stored, or -1 with EMsg set. MinCount is a lower bound, and longer
// lists are stored in full.
int32_t SCRIPT_Manager::AddFloatListParam(std::string_view value, std::string_view word, int32_t MinCount) {
    const sList items = SplitByChar(value, ',', nullptr, INT32_MAX);
    std::vector<double> values;
    values.reserve(items.size());
    for (const std::string& item : items) {
        double v = 0;
        // Stopping early leaves `values` shorter than `items`, which the test below reports:
        // "40,x,3" gives one value for three items. Nothing has been stored at that point.
        if (!ParseDouble(item, v)) break;
        values.push_back(v);
    }
    if (values.size() != items.size() || static_cast<int32_t>(values.size()) < MinCount) {
        EMsg = "Error" + Format(" in parameter: %s", {word});
        return -1;
    }
    for (double v : values) {
        // Each element takes its own slot, so a long list can reach the limit midway; the elements
        // before that stay stored although the result is -1.
        if (!Slot(spFloat, word)) return -1;
        TSCRIPTparams& p = SCRIPTparams;
        p.SP_floats[static_cast<std::size_t>(p.SP_fCount++)] = v;
    }
    return static_cast<int32_t>(values.size());
}

// Returns the element count, which StoreSpec keeps as the minimum for a following number list, or
// -1 with EMsg set.
int32_t SCRIPT_Manager::AddStringListParam(std::string_view value, std::string_view word, int32_t MinCount) {
    const sList items = SplitByChar(value, ',', nullptr, INT32_MAX);
    if (static_cast<int32_t>(items.size()) < MinCount) {
        EMsg = "Error" + Format(" in parameter: %s", {word});
        return -1;
    }
    for (const std::string& item : items) {
        if (!AddStringParam(item, word)) return -1;
    }
    return static_cast<int32_t>(items.size());
}

// ---- the manager ----

SCRIPT_Manager::SCRIPT_Manager() : MacName("default"), StartTag(MakeStartTag()) {
    SCRIPTparams.SP_AutoMode = false;
    // Cleared separately because ClearParams does not stand for a new line: Interpret calls it
    // before reading SP_Macomm.
    SCRIPTparams.SP_Macomm.clear();
    ClearParams();
}

void SCRIPT_Manager::ClearParams() {
    EMsg.clear();
    SCRIPTparams.Clear();
}

int32_t SCRIPT_Manager::FindParam(std::string_view Key) const {
    const std::string key = Upper(Key);
    // Starts after the command word, so 0 is never a result and callers can test for `> 0`.
    for (std::size_t i = 1; i < words_.size(); ++i) {
        if (Upper(words_[i]).find(key) != std::string::npos) return static_cast<int32_t>(i);
    }
    return -1;
}

std::string SCRIPT_Manager::Interpret() {
    return Interpret(MacroPaused());
}

std::string SCRIPT_Manager::Interpret(bool paused) {
    // Runs before SP_Macomm is read, so SCRIPTparams.Clear must leave that field alone, or each
    // line would look blank.
    ClearParams();
    words_.clear();
    command_ = -1;
    // A line handed over with its line end (CR LF files) is read without it.
    std::string_view line = SCRIPTparams.SP_Macomm;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    // The comment test applies only while running. When paused, a "#" line goes on to the command
    // lookup, so "#resume" still resumes and other comments give Script.OnPause.
    if (!paused && line.find('#') != std::string::npos) return std::string(script::Text);
    if (IsBlankLine(line)) return std::string(script::Empty);

    bool tooMany = false;
    words_ = SplitWords(line, &tooMany, limits::MaxWordsPerLine);
    // front() needs at least one word, which is why blank lines return before the split.
    const int32_t index = FindMacroCommand(words_.front());
    // Returns before command_ is set, so a line skipped during a pause leaves CommandIndex at -1.
    if (paused && index != mc::Resume) return std::string(script::OnPause);
    // An unknown command leaves EMsg empty and command_ at -1, unlike a parameter error, which
    // sets both.
    if (index < 0) return std::string(script::Error);
    command_ = index;
    // Checked only after the command is known, so an overlong line with an unknown command, or one
    // skipped while paused, does not get this message.
    if (tooMany) {
        EMsg = Format("Error: The line holds more than %d words", {limits::MaxWordsPerLine});
        return std::string(script::Error);
    }
    if (index == mc::Pause) return std::string(script::OnPause);
    if (index == mc::Resume) return std::string(script::Resume);
    if (!StoreCommandParams(index)) return std::string(script::Error);
    // This is the word as typed, such as "xsimulate2"; CommandIndex gives the table entry it
    // matched.
    return words_.front();
}

} // namespace voren
