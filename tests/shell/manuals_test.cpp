// The documents of the Help menu in the built program folder: PDFs written
// from docs/*.md by voren_mkmanual, read back with poppler's tools.
#include "shell_testing.h"
#include "support/runtool.h"

#include "voren_version.h"

#include "setup/NewProjectModel.h"
#include "shell/MainModel.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

// The Markdown sources of the manuals and the README agree with the program.
namespace {

std::string Source(const std::string& name) {
    return vtest::readFile(fs::path(VOREN_SOURCE_DIR) / name);
}

const char* kSources[] = {"README.md", "docs/usermanual.md", "docs/quickstart.md",
                          "docs/quickstartver031.md"};

// A menu command named with a key in brackets names the key the program gives it.
TEST(ManualSources, MenuKeysAreTheProgramsKeys) {
    int mentions = 0;
    for (const char* doc : kSources) {
        const std::string text = Source(doc);
        ASSERT_FALSE(text.empty()) << doc;
        for (const voren::shell::CommandInfo& c : voren::shell::CommandTable()) {
            std::string name = *c.MenuCaption ? c.MenuCaption : c.Caption;
            std::erase(name, '&');
            const std::regex re(std::regex_replace(name, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                                R"(\**\s+\(((Alt|Ctrl|Shift)\+[A-Za-z0-9]+)\))");
            for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator();
                 ++it) {
                ++mentions;
                EXPECT_EQ((*it)[1].str(), c.Shortcut) << doc << ": " << (*it)[0].str();
            }
        }
    }
    EXPECT_GE(mentions, 8);
}

// The new-project dialog is named by the caption it shows ("New Project"),
// never by the form's caption that New replaces.
TEST(ManualSources, TheNewProjectDialogIsNamedAsItShows) {
    voren::TNewProjectModel m;
    m.ShowAsNew(fs::temp_directory_path());
    std::string shown = m.GetView().Caption;
    while (!shown.empty() && shown.back() == ' ') shown.pop_back();
    ASSERT_FALSE(shown.empty());
    const std::string form(voren::TNewProjectModel::FormCaption);
    ASSERT_NE(shown, form);
    for (const char* doc : {"docs/usermanual.md", "docs/quickstart.md"}) {
        const std::string text = Source(doc);
        EXPECT_NE(text.find('"' + shown + '"'), std::string::npos) << doc;
        EXPECT_EQ(text.find(form), std::string::npos) << doc;
    }
}

// tools/run.sh builds in build-run/: every text that tells how it starts
// VOREN names that folder's program folder, none the tests' build/.
TEST(ManualSources, RunScriptFolderIsBuildRunEverywhere) {
    ASSERT_NE(Source("tools/run.sh").find("$ROOT/build-run}"), std::string::npos);
    for (const char* doc : kSources) {
        SCOPED_TRACE(doc);
        const std::string text = Source(doc);
        if (text.find("tools/run.sh") == std::string::npos) continue;
        EXPECT_NE(text.find("build-run/programfolder"), std::string::npos);
        // A sentence about run.sh's VOREN_APPDIR never points into build/.
        const std::regex wrong(R"(run\.sh[^.]*VOREN_APPDIR[^.]*`build/)");
        EXPECT_FALSE(std::regex_search(text, wrong));
    }
}

} // namespace

#ifdef VOREN_HAS_MANUALS

namespace {

fs::path DocsFolder() {
    return vshell::BuiltProgramFolder() / "docs";
}

fs::path SourceDocs() {
    return fs::path(VOREN_SOURCE_DIR) / "docs";
}

// pdftotext writes the ligatures of the font as single characters.
std::string Unligated(std::string text) {
    for (const auto& [lig, plain] : {std::pair<std::string, std::string>{"\xEF\xAC\x81", "fi"},
                                     {"\xEF\xAC\x82", "fl"},
                                     {"\xEF\xAC\x80", "ff"}}) {
        for (size_t at = text.find(lig); at != std::string::npos; at = text.find(lig, at + plain.size()))
            text.replace(at, lig.size(), plain);
    }
    return text;
}

std::string WithoutBlanks(std::string text) {
    std::erase_if(text, [](char c) { return c == ' ' || c == '\n'; });
    return text;
}

int CountOf(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// Rows of `pdfimages -list` that are images (not soft masks).
int ImagesIn(const fs::path& pdf, const fs::path& work) {
    const vtest::ToolResult r = vtest::RunTool("/usr/bin/pdfimages", {"-list", pdf.string()}, work);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    std::istringstream in(r.output);
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string page, num, type;
        words >> page >> num >> type;
        if (type == "image") ++n;
    }
    return n;
}

struct Document {
    const char* name;
    const char* title;
    std::vector<const char*> headings;
};

const std::vector<Document> kDocuments = {
    {"usermanual",
     "VOREN User's Manual",
     {"1. Starting VOREN", "2. The main window", "3.2 The project tree", "4. Simulation Setup",
      "6.1 Simulation Configuration", "7. Running a simulation", "8. Plan and Dose", "9. Dose Evaluation",
      "11. Dose calibration", "12. Macros", "12.4 The command reference", "12.5 The batch call",
      "13. Phase Space Analysis"}},
    {"quickstart",
     "VOREN Quick Start Guide",
     {"Step 1: Start VOREN", "Step 2: Create a project", "Step 6: Run", "Step 8: Compare with a reference dose",
      "Step 9: Write the report", "The same road as a macro"}},
    {"quickstartver031",
     "VOREN Quick Start Guide to this version",
     {"1. Build and start", "2. The test installation", "3. What is different in this version",
      "4. The shortest road: a macro in batch"}},
};

class ManualsTest : public ::testing::Test {
protected:
    vtest::TempDir work;
};

TEST_F(ManualsTest, EveryDocumentHasItsTitleHeadingsPagesAndPictures) {
    for (const Document& d : kDocuments) {
        SCOPED_TRACE(d.name);
        const fs::path pdf = DocsFolder() / (std::string(d.name) + ".pdf");
        ASSERT_TRUE(fs::is_regular_file(pdf));

        const vtest::ToolResult info = vtest::RunTool("/usr/bin/pdfinfo", {pdf.string()}, work.path());
        ASSERT_EQ(info.exitCode, 0) << info.output;
        EXPECT_NE(info.output.find("Title:           " + std::string(d.title) + "\n"), std::string::npos)
            << info.output;
        EXPECT_NE(info.output.find("(A4)"), std::string::npos) << info.output;

        const size_t at = info.output.find("Pages:");
        ASSERT_NE(at, std::string::npos);
        const int pages = std::atoi(info.output.c_str() + at + 6);
        EXPECT_GT(pages, 1);

        const vtest::ToolResult pt = vtest::RunTool("/usr/bin/pdftotext", {pdf.string(), "-"}, work.path());
        ASSERT_EQ(pt.exitCode, 0) << pt.output;
        const std::string text = Unligated(pt.output);
        for (const char* h : d.headings) EXPECT_NE(text.find(h), std::string::npos) << h;
        // Every document says that the engines are stand-ins, and no text is left to substitute.
        EXPECT_NE(text.find("stand-in"), std::string::npos);
        EXPECT_EQ(text.find("@VERSION@"), std::string::npos);
        EXPECT_NE(text.find("VOREN " VOREN_VERSION_STRING), std::string::npos);
        // The page footers "n / N" of the first and the last page.
        const std::string flat = WithoutBlanks(text);
        EXPECT_NE(flat.find("1/" + std::to_string(pages)), std::string::npos);
        EXPECT_NE(flat.find(std::to_string(pages) + "/" + std::to_string(pages)), std::string::npos);

        // Every picture of the source is in the PDF.
        const std::string md = vtest::readFile(SourceDocs() / (std::string(d.name) + ".md"));
        EXPECT_EQ(ImagesIn(pdf, work.path()), CountOf(md, "!["));
    }
}

// A Markdown file with a picture beside it, and with a missing picture.
TEST_F(ManualsTest, ToolResolvesPicturesBesideTheSourceAndRefusesMissingOnes) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const fs::path tool = vtest::binDir() / "voren_mkmanual";
    ASSERT_TRUE(fs::is_regular_file(tool));
    const fs::path src = work.path() / "src";
    fs::create_directories(src / "pics");
    fs::copy_file(SourceDocs() / "images" / "new-project.png", src / "pics" / "a.png");
    vtest::writeFile(src / "doc.md", "# Title of the test\n\nText with *emphasis*.\n\n![a picture](pics/a.png)\n\n"
                                     "| a | b |\n|---|---|\n| 1 | 2 |\n\nVersion @VERSION@.\n");
    const fs::path out = work.path() / "out.pdf";
    vtest::ToolResult r = vtest::RunTool(tool.string(), {(src / "doc.md").string(), out.string(), "9.8.7"}, work.path());
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(ImagesIn(out, work.path()), 1);
    r = vtest::RunTool("/usr/bin/pdftotext", {out.string(), "-"}, work.path());
    EXPECT_NE(r.output.find("Title of the test"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Version 9.8.7."), std::string::npos) << r.output;
    EXPECT_NE(WithoutBlanks(r.output).find("1/1"), std::string::npos) << r.output;

    // A missing picture fails the build step and leaves the old document in place.
    const std::string before = vtest::readFile(out);
    vtest::writeFile(src / "doc.md", "# Broken\n\n![gone](pics/missing.png)\n");
    r = vtest::RunTool(tool.string(), {(src / "doc.md").string(), out.string()}, work.path());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.output.find("missing.png"), std::string::npos) << r.output;
    EXPECT_EQ(vtest::readFile(out), before);
    EXPECT_FALSE(fs::exists(work.path() / "out.pdf.tmp"));

    // An unreadable source.
    r = vtest::RunTool(tool.string(), {(src / "nothing.md").string(), out.string()}, work.path());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(vtest::readFile(out), before);
}

} // namespace

#endif // VOREN_HAS_MANUALS
