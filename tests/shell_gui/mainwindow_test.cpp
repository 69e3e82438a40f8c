#include "shell/ui/MainWindow.h"

#include <gtest/gtest.h>

TEST(MainWindowGui, CaptionCarriesProgramVersion) {
    voren::shell::MainWindow w;
    w.show();
    EXPECT_TRUE(w.windowTitle().startsWith("VOREN "));
    EXPECT_TRUE(w.isVisible());
}
