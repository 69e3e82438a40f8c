/*
 * Checks how "key=value" lines are read through a moving cursor, and how an object writes itself
 * to such lines and restores itself from them. Lines come from a vector, from Add or from a file;
 * StreamIndex marks the next line, and GetNextValue leaves its results in IValue, FValue, SValue
 * and SKey. Peeking calls such as KeyIs and GetKey leave the cursor alone, so a reader can test
 * for an optional line before consuming it. Reading goes by position, so writer and reader must
 * agree on line order. Failed conversions return false and keep the previous value, which many
 * tests prove by presetting one.
 */
#include "model/Format.h"
#include "model/TextStream.h"

#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace voren;

namespace {

// The tests that use this rely on the new list starting with its cursor at 0.
TStreamedList ListOf(std::vector<std::string> lines) {
    return TStreamedList(std::move(lines));
}

// Splitting at the first sign lets a value contain further ones: "A==" gives key "A" and value
// "=". Without any sign both parts are empty, so the text of such a line shows up in neither.
TEST(StreamedList, KeyAndValueSplitAtTheFirstEqualSign) {
    struct Row {
        std::string line, key, value;
    };
    const Row rows[] = {
        {"PROJECTnotes(0)=a=b", "PROJECTnotes(0)", "a=b"},
        {"PROCS=4", "PROCS", "4"},
        {"KEY=", "KEY", ""},
        {"=value", "", "value"},
        {"no equal sign", "", ""},
        {"", "", ""},
        {"A==", "A", "="},
    };
    for (const Row& r : rows) {
        TStreamedList l = ListOf({r.line});
        EXPECT_EQ(l.GetKey(), r.key) << r.line;
        EXPECT_EQ(TStreamedList::GetValueText(r.line), r.value) << r.line;
        EXPECT_EQ(l.StreamIndex, 0);
    }
}

// The containment runs from line to caller: the key found in the line must occur inside the wanted
// key. "F(1)MLCabank(1)" does not match a wanted "F(1)MLCabank(10)", because the closing bracket
// after the last 1 meets a 0. An empty line key is refused explicitly, since an empty string would
// otherwise be contained in everything.
TEST(StreamedList, KeyIsLooksForTheLineKeyInsideTheWantedKey) {
    struct Row {
        std::string line, wanted;
        bool expected;
    };
    const Row rows[] = {
        {"PROCS=4", "PROCS", true},
        {"S=1", "PROCS", true}, // only containment is tested
        {"PROC=1", "PROCS", true},
        {"PROCS=4", "PROC", false}, // the line key is longer than the wanted key
        {"F(1)MLCabank(1)=0.5", "F(1)MLCabank(10)", false},
        {"F(1)MLCabank(10)=0.5", "F(1)MLCabank(10)", true},
        {"F(1)MLCabank(1)=0.5", "F(1)MLCabank(1)", true},
        {"PROCS 4", "PROCS 4", false}, // no "=": empty key
        {"=4", "PROCS", false},        // empty key
        {"procs=4", "PROCS", false},   // case matters
    };
    for (const Row& r : rows) {
        TStreamedList l = ListOf({r.line});
        EXPECT_EQ(l.KeyIs(r.wanted), r.expected) << r.line << " / " << r.wanted;
        EXPECT_EQ(l.StreamIndex, 0);
    }
}

TEST(StreamedList, KeyIsAndGetKeyOutsideTheListAreEmpty) {
    TStreamedList l = ListOf({"A=1"});
    // With one line, index 1 is the first position past the end.
    l.StreamIndex = 1;
    EXPECT_FALSE(l.KeyIs("A"));
    EXPECT_EQ(l.GetKey(), "");
    l.StreamIndex = -1;
    EXPECT_FALSE(l.KeyIs("A"));
    EXPECT_EQ(l.GetKey(), "");
    TStreamedList empty;
    EXPECT_FALSE(empty.KeyIs("A"));
}

// The whole value must be a decimal integer, apart from surrounding blanks. "1.0" is refused
// rather than truncated, and 2147483648, one above INT32_MAX, is refused rather than wrapped.
TEST(StreamedList, IntegerConversions) {
    struct Row {
        std::string value;
        bool ok;
        int32_t expected;
    };
    const Row rows[] = {
        {"12", true, 12},
        {" 12 ", true, 12},
        {"+7", true, 7},
        {"-2147483648", true, INT32_MIN},
        {"2147483647", true, INT32_MAX},
        {"2147483648", false, 0},
        {"1.0", false, 0},
        {"", false, 0},
        {"12a", false, 0},
        {"0x10", false, 0},
        {"1 2", false, 0},
    };
    for (const Row& r : rows) {
        TStreamedList l = ListOf({"K=" + r.value});
        // The preset -99 is no expected result in the table, so finding it afterwards proves that
        // a failed conversion did not write to the output.
        int32_t v = -99;
        EXPECT_EQ(l.GetIValue(0, v), r.ok) << r.value;
        EXPECT_EQ(v, r.ok ? r.expected : -99) << r.value;
    }
}

// The decimal separator is a point whatever the input looks like, so "1,5" fails instead of
// yielding 1. Exponents may have leading zeros: "-2.25E+001" is -22.5. The words "inf" and "nan"
// are refused, so these texts cannot bring in a non-finite number.
TEST(StreamedList, FloatConversions) {
    struct Row {
        std::string value;
        bool ok;
        double expected;
    };
    const Row rows[] = {
        {"0.50000000 ", true, 0.5}, // trailing blank
        {" 1.5", true, 1.5},        {"-2.25E+001", true, -22.5}, {"1e-6", true, 1e-6}, {"3", true, 3.0},
        {"+0.125", true, 0.125},    {"1,5", false, 0},           {"", false, 0},       {"abc", false, 0},
        {"inf", false, 0},          {"nan", false, 0},           {"1.5.2", false, 0},
    };
    for (const Row& r : rows) {
        TStreamedList l = ListOf({"K=" + r.value});
        double v = -99.0;
        EXPECT_EQ(l.GetFValue(0, v), r.ok) << r.value;
        EXPECT_EQ(v, r.ok ? r.expected : -99.0) << r.value;
    }
}

TEST(StreamedList, IndexedReadsOutsideTheListFailWithoutChangingTheValue) {
    TStreamedList l = ListOf({"A=1", "B=2.5", "C=x"});
    int32_t i = 42;
    double f = 4.2;
    std::string s = "keep";
    // Index 3 equals the line count and is the nearest bad index; the extreme values check that
    // the range test itself copes with the limits of int32_t.
    for (int32_t index : {-1, 3, 1000, INT32_MIN, INT32_MAX}) {
        EXPECT_FALSE(l.GetIValue(index, i)) << index;
        EXPECT_FALSE(l.GetFValue(index, f)) << index;
        EXPECT_FALSE(l.GetSValue(index, s)) << index;
    }
    EXPECT_EQ(i, 42);
    EXPECT_EQ(f, 4.2);
    EXPECT_EQ(s, "keep");
    EXPECT_TRUE(l.GetSValue(2, s));
    EXPECT_EQ(s, "x");
}

// Unlike KeyIs, this needs an exact, case-sensitive key directly followed by the equal sign. The
// result tells whether the key matched, not whether the number converted: "K(1)=1,5" returns true
// and moves the cursor from 1 to 2, yet FValue stays 2.5. On a mismatch the cursor stays put, so
// the caller can try another key on the same line.
TEST(StreamedList, NextFloatOfKeyReadsOnlyTheWholeKey) {
    struct Row {
        std::string line;
        bool read;
        double value; // FValue after (2.5 before)
    };
    const Row rows[] = {
        {"K(1)=0.75 ", true, 0.75}, {"K(1)=1,5", true, 2.5},  {"K(1)=", true, 2.5},    {"K(1)=a=b", true, 2.5},
        {"K(1) =0.75", false, 2.5}, {"K(10)=0.75", false, 2.5}, {"K(1)", false, 2.5},  {"K(=0.75", false, 2.5},
        {"k(1)=0.75", false, 2.5},  {"", false, 2.5},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.line);
        TStreamedList l = ListOf({"X=1", r.line});
        l.StreamIndex = 1;
        l.FValue = 2.5;
        l.SKey = "before";
        EXPECT_EQ(l.NextFloatOfKey("K(1)"), r.read);
        EXPECT_EQ(l.StreamIndex, r.read ? 2 : 1);
        EXPECT_EQ(l.FValue, r.value);
        // SKey is left alone even on a match, in contrast to GetNextValue, which stores the key it
        // has just passed.
        EXPECT_EQ(l.SKey, "before");
    }
    TStreamedList l = ListOf({"K(1)=1"});
    l.StreamIndex = 1; // past the end
    EXPECT_FALSE(l.NextFloatOfKey("K(1)"));
    EXPECT_EQ(l.StreamIndex, 1);
}

// The caller chooses the kind and no key is checked; SKey reports afterwards which line was
// consumed. Each result field changes only on a successful read of its own kind, so FValue still
// holds 0.25 after "1,5" fails.
TEST(StreamedList, GetNextValueReadsPositionallyAndAlwaysAdvances) {
    TStreamedList l = ListOf({"PROCS=4", "BEAMx0=0.25", "PROJECTnotes(0)=a=b", "BEAMx0=1,5", "N=x", "T=ok"});
    EXPECT_TRUE(l.GetNextValue(stInteger));
    EXPECT_EQ(l.IValue, 4);
    EXPECT_EQ(l.SKey, "PROCS");
    EXPECT_TRUE(l.GetNextValue(stFloat));
    EXPECT_EQ(l.FValue, 0.25);
    EXPECT_TRUE(l.GetNextValue(stText));
    EXPECT_EQ(l.SValue, "a=b");
    EXPECT_EQ(l.SKey, "PROJECTnotes(0)");

    // A value that does not convert: False, line consumed, previous value kept.
    EXPECT_FALSE(l.GetNextValue(stFloat));
    EXPECT_EQ(l.StreamIndex, 4);
    EXPECT_EQ(l.FValue, 0.25);
    EXPECT_EQ(l.SKey, "BEAMx0");
    EXPECT_FALSE(l.GetNextValue(stInteger));
    EXPECT_EQ(l.IValue, 4);
    EXPECT_EQ(l.SKey, "N");

    // An unknown kind: False, but the line is still consumed.
    EXPECT_FALSE(l.GetNextValue(7));
    EXPECT_EQ(l.StreamIndex, 6);
    EXPECT_EQ(l.SKey, "T");
    // The line "T=ok" was consumed, but its text was not stored, so SValue still has the value
    // from the third line.
    EXPECT_EQ(l.SValue, "a=b");
}

TEST(StreamedList, ReadingPastTheLastLineFailsInsteadOfThrowing) {
    TStreamedList l = ListOf({"A=1"});
    EXPECT_TRUE(l.GetNextValue(stInteger));
    for (int32_t kind : {stInteger, stFloat, stText}) {
        EXPECT_NO_THROW(EXPECT_FALSE(l.GetNextValue(kind)));
    }
    EXPECT_EQ(l.IValue, 1);
    // A read past the end clears SKey, while the value fields keep their last contents.
    EXPECT_EQ(l.SKey, "");
    // One good read and three failed ones each advance by 1, giving 4 although the list has a
    // single line.
    EXPECT_EQ(l.StreamIndex, 4);

    TStreamedList empty;
    EXPECT_FALSE(empty.GetNextValue(stText));
    EXPECT_EQ(empty.SValue, "");
}

TEST(StreamedList, SkipBackRereadsTheSameLines) {
    TStreamedList l = ListOf({"A=1", "B=2", "C=3", "D=4"});
    l.SkipNLines(1);
    std::vector<int32_t> first, second;
    for (int k = 0; k < 3; ++k) {
        ASSERT_TRUE(l.GetNextValue(stInteger));
        first.push_back(l.IValue);
    }
    // The cursor stands at 4 after one skip and three reads; going back 3 puts it at 1, on "B=2"
    // again.
    l.SkipNLines(-3);
    for (int k = 0; k < 3; ++k) {
        ASSERT_TRUE(l.GetNextValue(stInteger));
        second.push_back(l.IValue);
    }
    EXPECT_EQ(first, (std::vector<int32_t>{2, 3, 4}));
    EXPECT_EQ(second, first);
    l.ResetIndex();
    EXPECT_EQ(l.StreamIndex, 0);
    EXPECT_EQ(l.GetKey(), "A");
}

// The cursor may lie outside the list, and a failed read still advances it, here from -5 to -4.
// Skips stop at the int32_t limits, so INT32_MAX - 1 plus 10 gives INT32_MAX and does not wrap
// round to a negative index.
TEST(StreamedList, SkippingOutsideTheListNeverReads) {
    TStreamedList l = ListOf({"A=1", "B=2"});
    l.SkipNLines(-5);
    EXPECT_EQ(l.StreamIndex, -5);
    EXPECT_FALSE(l.GetNextValue(stInteger));
    EXPECT_EQ(l.StreamIndex, -4);
    l.StreamIndex = INT32_MAX - 1;
    l.SkipNLines(10);
    EXPECT_EQ(l.StreamIndex, INT32_MAX);
    EXPECT_FALSE(l.GetNextValue(stText));
    l.StreamIndex = INT32_MIN + 1;
    l.SkipNLines(-10);
    EXPECT_EQ(l.StreamIndex, INT32_MIN);
    EXPECT_FALSE(l.KeyIs("A"));
}

TEST(StreamedList, WrittenFloatsReadBack) {
    TStreamedList l;
    const double values[] = {0.5, -1234.125, 1e-7, 6.02214076e23};
    for (double v : values) l.Add("V=" + FloatToStr(v));
    l.Add("E=" + Format("%3.6e", {-1234.125}));
    // The added blank imitates lines that end in one; the float conversion must accept it.
    l.Add("W=" + FloatToStrF(0.5, 8) + " ");
    for (double v : values) {
        ASSERT_TRUE(l.GetNextValue(stFloat));
        EXPECT_EQ(l.FValue, v);
    }
    ASSERT_TRUE(l.GetNextValue(stFloat));
    // The precision 6 in the format counts all significant digits, not the decimals as in C. So
    // -1234.125 is written with the digits 1, 2, 3, 4, 1, 3 and reads back as -1234.13.
    EXPECT_EQ(l.FValue, -1234.13);
    ASSERT_TRUE(l.GetNextValue(stFloat));
    EXPECT_EQ(l.FValue, 0.5);
}

TEST(StreamedList, FileRoundTripUsesCrLfAndResetsTheCursor) {
    vtest::TempDir dir;
    TStreamedList out = ListOf({"VORENPRJstart", "PROJECTnotes(0)=a=b", "X=1.50", ""});
    std::string err;
    ASSERT_TRUE(out.SaveToFile(dir / "p.vpj", &err)) << err;
    // The last, empty line also gets its line end, hence the two pairs at the end. Loading must
    // give four lines again, not five.
    EXPECT_EQ(vtest::readFile(dir / "p.vpj"), "VORENPRJstart\r\nPROJECTnotes(0)=a=b\r\nX=1.50\r\n\r\n");

    TStreamedList in;
    // Set away from 0 so that the reset by LoadFromFile is visible.
    in.StreamIndex = 3;
    ASSERT_TRUE(in.LoadFromFile(dir / "p.vpj", &err)) << err;
    EXPECT_EQ(in.Strings, out.Strings);
    EXPECT_EQ(in.StreamIndex, 0);

    // LF and CR alone each end a line, and a last line without a line end is kept.
    vtest::writeFile(dir / "unix.vpj", "A=1\nB=2\rC=3");
    ASSERT_TRUE(in.LoadFromFile(dir / "unix.vpj"));
    EXPECT_EQ(in.Strings, (std::vector<std::string>{"A=1", "B=2", "C=3"}));

    // A failed load empties the list instead of leaving the previous file's lines in it, and fills
    // the error text.
    EXPECT_FALSE(in.LoadFromFile(dir / "missing.vpj", &err));
    EXPECT_TRUE(in.Strings.empty());
    EXPECT_FALSE(err.empty());
}

// ReadFromFile keeps the lines in one buffer: the same lines, values and
// cursor as LoadFromFile for every kind of line end and encoding.
TEST(StreamedList, ReadFromFileGivesTheLinesOfLoadFromFile) {
    vtest::TempDir dir;
    const std::string files[] = {
        "A=1\r\nB=2.50 \r\nC=text=more\r\n",
        "A=1\nB=2\rC=3",
        "\xEF\xBB\xBFKEY=value\r\n\r\nX=-0.00000000 \r\n",
        "NAME=Caf\xE9\r\nV=7",
        "",
        "\r\n\r\n",
        "no equal sign\rLAST=",
        std::string(3000, 'k') + "=1\n" + std::string(17, '=') + "\r\n",
    };
    for (const std::string& bytes : files) {
        vtest::writeFile(dir / "f.txt", bytes);
        TStreamedList loaded, read;
        ASSERT_TRUE(loaded.LoadFromFile(dir / "f.txt"));
        read.StreamIndex = 5;
        ASSERT_TRUE(read.ReadFromFile(dir / "f.txt"));
        EXPECT_EQ(read.StreamIndex, 0);
        // After ReadFromFile the lines are not in Strings, so callers have to go through Count and
        // the index operator.
        EXPECT_TRUE(read.Strings.empty());
        ASSERT_EQ(read.Count(), loaded.Count()) << bytes;
        for (int32_t i = 0; i < loaded.Count(); ++i) {
            EXPECT_EQ(read[static_cast<size_t>(i)], loaded.Strings[static_cast<size_t>(i)]) << bytes;
            // The appended "x" gives a wanted key longer than the line key, so a non-empty key
            // matches by containment and an empty one does not. These peeks must come before
            // GetNextValue below, which moves both cursors on together.
            EXPECT_EQ(read.KeyIs(loaded.GetKey() + "x"), loaded.KeyIs(loaded.GetKey() + "x"));
            EXPECT_EQ(read.GetKey(), loaded.GetKey());
            std::string a, b;
            EXPECT_EQ(read.GetSValue(i, a), loaded.GetSValue(i, b));
            EXPECT_EQ(a, b);
            EXPECT_EQ(read.GetNextValue(stFloat), loaded.GetNextValue(stFloat));
            EXPECT_EQ(read.SKey, loaded.SKey);
            EXPECT_EQ(read.FValue, loaded.FValue);
        }
        EXPECT_FALSE(read.GetNextValue(stText));
        // Saving writes the same file; adding a line first moves the lines into Strings.
        ASSERT_TRUE(read.SaveToFile(dir / "read.txt"));
        ASSERT_TRUE(loaded.SaveToFile(dir / "loaded.txt"));
        EXPECT_EQ(vtest::readFile(dir / "read.txt"), vtest::readFile(dir / "loaded.txt"));
        read.Add("Z=9");
        loaded.Add("Z=9");
        EXPECT_EQ(read.Strings, loaded.Strings);
        EXPECT_EQ(read.Count(), loaded.Count());
    }
    TStreamedList missing;
    // A successful read comes first, so that the failing one has lines to discard.
    ASSERT_TRUE(missing.ReadFromFile(dir / "f.txt"));
    std::string err;
    EXPECT_FALSE(missing.ReadFromFile(dir / "missing.txt", &err));
    EXPECT_EQ(missing.Count(), 0);
    EXPECT_FALSE(err.empty());
    EXPECT_FALSE(missing.GetNextValue(stText));
}

// A small model object following the reading patterns: a mandatory value,
// an optional key with a default, and a Boolean written as one word.
class Sample : public TTextStream {
public:
    // The field initialisers run before this body, so a new object holds the values of
    // SetDefaults, not the zeros. During construction the virtual call reaches this class's own
    // version, not one from a class derived from it.
    explicit Sample(TTextStream* owner = nullptr) : TTextStream(owner) { SetDefaults(); }
    int32_t Count = 0;
    double Width = 0;
    bool Active = false;

    // A source of another type leaves the object unchanged. The owner is not copied.
    void Assign(const TTextStream& NewObj) override {
        if (auto* o = dynamic_cast<const Sample*>(&NewObj)) {
            Count = o->Count;
            Width = o->Width;
            Active = o->Active;
        }
    }
    // The order of these lines is the format: BuildFromText reads them by position. Width keeps
    // four decimals, so finer digits are lost in a round trip.
    void Textify(TStreamedList& Lines) const override {
        Lines.Add(Format("SCOUNT=%d", {Count}));
        Lines.Add("SWIDTH=" + FloatToStrF(Width, 4));
        Lines.Add(std::string("SACTIVE=") + (Active ? "Yes" : "No"));
    }
    // Stops at the first line that is missing or does not convert. Fields read before that keep
    // their new values, so after a false result the object may be partly changed.
    bool BuildFromText(TStreamedList& Lines) override {
        if (!Lines.GetNextValue(stInteger)) return false;
        Count = Lines.IValue;
        // Set before the key test, so an absent line gives the default and not the object's
        // earlier width.
        Width = 1.0;
        if (Lines.KeyIs("SWIDTH")) {
            if (!Lines.GetNextValue(stFloat)) return false;
            Width = Lines.FValue;
        }
        if (!Lines.GetNextValue(stText)) return false;
        Active = Lines.SValue == "Yes";
        return true;
    }
    void SetDefaults() override {
        Count = 1;
        Width = 1.0;
        Active = false;
    }
};

TEST(TextStream, ObjectRoundTripAndOwner) {
    Sample owner;
    Sample a(&owner);
    EXPECT_EQ(a.Ancestor, &owner);
    EXPECT_EQ(owner.Ancestor, nullptr);
    a.Count = 7;
    a.Width = 2.5;
    a.Active = true;
    TStreamedList l;
    a.Textify(l);
    EXPECT_EQ(l.Strings, (std::vector<std::string>{"SCOUNT=7", "SWIDTH=2.5000", "SACTIVE=Yes"}));

    Sample b;
    ASSERT_TRUE(b.BuildFromText(l));
    EXPECT_EQ(b.Count, 7);
    EXPECT_EQ(b.Width, 2.5);
    EXPECT_TRUE(b.Active);
    // All three lines were consumed, which leaves the cursor where a following object would start
    // reading.
    EXPECT_EQ(l.StreamIndex, 3);

    Sample c;
    c.Assign(a);
    EXPECT_EQ(c.Count, 7);
    EXPECT_EQ(c.Ancestor, nullptr);
}

// The lists fail at different steps. With only "SCOUNT=7", KeyIs finds no line and skips the
// width, then the mandatory text read fails; "2,5" fails inside the optional branch, because a key
// that is present must have a valid value.
TEST(TextStream, TruncatedOrCorruptTextFailsTheRead) {
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"SCOUNT=7"},
        {"SCOUNT=7", "SWIDTH=2.5000"},
        {"SCOUNT=x", "SWIDTH=2.5000", "SACTIVE=Yes"},
        {"SCOUNT=7", "SWIDTH=2,5", "SACTIVE=Yes"},
    };
    for (const auto& lines : bad) {
        TStreamedList l = ListOf(lines);
        Sample s;
        EXPECT_NO_THROW(EXPECT_FALSE(s.BuildFromText(l))) << lines.size();
    }
    // The optional key missing: default taken, no line consumed for it.
    TStreamedList l = ListOf({"SCOUNT=3", "SACTIVE=True"});
    Sample s;
    // A width other than the default shows that BuildFromText itself sets 1.0.
    s.Width = 9;
    ASSERT_TRUE(s.BuildFromText(l));
    EXPECT_EQ(s.Width, 1.0);
    EXPECT_FALSE(s.Active); // only "Yes" means True for this key
}

} // namespace
