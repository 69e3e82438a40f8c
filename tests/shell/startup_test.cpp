// The start-up helpers without windows: whether the memory map of the
// process shows fontconfig's cache files (its fonts are loaded), and the
// usage text.
#include "shell/Startup.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using voren::shell::FontCachesMapped;

// The usage says what a project file given alone does: it is not opened,
// and the program starts minimised.
TEST(UsageText, SaysThatAProjectFileAloneStartsMinimisedWithoutOpeningIt) {
    const std::string usage = voren::shell::UsageText();
    // The two blanks on each side pick out the item's own line; the synopsis names the same
    // parameter as "[project-file [macro-file]]" and does not match.
    const size_t at = usage.find("  project-file  ");
    ASSERT_NE(at, std::string::npos) << usage;
    const std::string item = usage.substr(at, usage.find("  macro-file  ") - at);
    EXPECT_NE(item.find("given alone it is not opened"), std::string::npos) << item;
    // The line break and its 16 blanks belong to the expected text, so wrapping this item of the
    // usage anew breaks the test even when its words stay.
    EXPECT_NE(item.find("starts\n                minimised"), std::string::npos) << item;
    // Lines a terminal of 90 columns shows whole.
    for (size_t b = 0, e; b < usage.size(); b = e + 1) {
        // The last line may lack its line feed: e then becomes the size, and b = e + 1 ends the
        // loop. The limit counts bytes, not characters.
        e = usage.find('\n', b);
        if (e == std::string::npos) e = usage.size();
        EXPECT_LE(e - b, 90u) << usage.substr(b, e - b);
    }
}

TEST(FontCachesMapped, FindsACacheFileOfFontconfigAmongTheMappings) {
    // The library's own path contains "fontconfig" although no font has been loaded, so a plain
    // search for that word would fail the second case. The anonymous mapping has no path at all.
    const std::string program =
        "55d0c8a00000-55d0c8a02000 r--p 00000000 fd:00 1234 /work/build/bin/VOREN\n"
        "7f1e2c000000-7f1e2c021000 rw-p 00000000 00:00 0 \n"
        "7f1e2d2a8000-7f1e2d2af000 r--p 00000000 fd:00 777 /usr/lib/x86_64-linux-gnu/libfontconfig.so.1.12.0\n"
        "7ffd1c9f0000-7ffd1ca11000 rw-p 00000000 00:00 0                          [stack]\n";
    const struct {
        const char* what;
        std::string maps;
        // The cases that are true have a file name of 32 hexadecimal digits in either case,
        // "-le64" or "-be32", then ".cache-" and a number of one or two digits, in whatever
        // folder. Each false case with a cache-like name breaks just one part: 31 digits, a "g",
        // no number, or text after the number.
        bool mapped;
    } cases[] = {
        {"nothing", "", false},
        {"a program without fonts (the library alone)", program, false},
        {"a system cache",
         program + "7f1e2eb1000-7f1e2ebe000 r--s 00000000 fd:00 99 "
                   "/var/cache/fontconfig/3047814df9a2f067bd2d96a2b9c36e5a-le64.cache-8\n",
         true},
        {"a user's cache, last line without its end",
         program + "7f1e2eb1000-7f1e2ebe000 r--s 00000000 fd:00 98 "
                   "/root/.cache/fontconfig/D589A48862398ED80A3D6066F4F56F4C-be32.cache-9",
         true},
        {"a cache folder of its own", "7f1e2eb1000-7f1e2ebe000 r--s 0 fd:00 5 /tmp/c/0123456789abcdef0123456789abcdef-le64.cache-10\n",
         true},
        {"a name one digit short",
         "7f1e2eb1000-7f1e2ebe000 r--s 0 fd:00 5 /var/cache/fontconfig/3047814df9a2f067bd2d96a2b9c36e5-le64.cache-8\n",
         false},
        {"not hexadecimal",
         "7f1e2eb1000-7f1e2ebe000 r--s 0 fd:00 5 /var/cache/fontconfig/3047814df9a2f067bd2d96a2b9c36e5g-le64.cache-8\n",
         false},
        {"no version", "7f1e2eb1000-7f1e2ebe000 r--s 0 fd:00 5 /x/3047814df9a2f067bd2d96a2b9c36e5a-le64.cache-\n", false},
        {"another program's cache",
         "7f1e2eb1000-7f1e2ebe000 r--s 0 fd:00 5 /x/3047814df9a2f067bd2d96a2b9c36e5a-le64.cache-8.tmp\n", false},
    };
    for (const auto& c : cases) EXPECT_EQ(FontCachesMapped(c.maps), c.mapped) << c.what;
}

} // namespace
