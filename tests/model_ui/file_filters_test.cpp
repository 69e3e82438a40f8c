/*
 * Checks the turning of "name|pattern|name|pattern" strings into the entries of Qt's file dialogs,
 * joined with ";;" by QtFilter and as a list by QtFilters.
 */
#include "model/ui/FileFilters.h"

#include <gtest/gtest.h>

using namespace voren;

TEST(FileFiltersTest, PairsBecomeQtEntries) {
    struct Case {
        const char* filter;
        const char* qt;
    };
    // The pattern replaces a bracketed one in the name, *.* becomes *, semicolons become spaces,
    // blanks around the parts go, and a name without a pattern is dropped.
    const Case cases[] = {
        {"", ""},
        {"Text Data File (*.dat)|*.dat|Any file (*.*)|*.*", "Text Data File (*.dat);;Any file (*)"},
        {"DICOM RT DOSE file|*.dcm|Any file|*.*", "DICOM RT DOSE file (*.dcm);;Any file (*)"},
        {"VOREN Project files (*.vpj)| *.vpj| Any file| *.*", "VOREN Project files (*.vpj);;Any file (*)"},
        {"Pictures|*.png;*.bmp", "Pictures (*.png *.bmp)"},
        {" Header files |*.IAEAheader|Dangling", "Header files (*.IAEAheader)"},
    };
    for (const Case& c : cases) EXPECT_EQ(model::QtFilter(c.filter).toStdString(), c.qt) << c.filter;
}

TEST(FileFiltersTest, EntriesKeepTheirOrderForTheFilterIndex) {
    const QStringList f = model::QtFilters("Binary (*.bin)|*.bin|Text|*.txt|Any file (*.*)|*.*");
    ASSERT_EQ(f.size(), 3);
    EXPECT_EQ(f.indexOf("Text (*.txt)"), 1);
    EXPECT_EQ(f.indexOf("Any file (*)"), 2);
}
