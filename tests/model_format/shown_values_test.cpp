// Numbers as the windows show them: doses with the significant digits their
// magnitude needs, levels of a dose scale, and the decimals of tick steps.
#include "model/ShownValues.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace voren;

TEST(ShownValues, DosesKeepThreeSignificantDigits) {
    struct Case {
        double v;
        int decimals;
        const char* want;
    } cases[] = {
        // The usual form while it has three significant digits.
        {2.3456, 3, "2.346"}, {0.5, 3, "0.500"}, {0.123, 3, "0.123"}, {1234.5, 3, "1234.500"}, {0, 3, "0.000"},
        {-0.0, 3, "0.000"}, {-1.5, 3, "-1.500"}, {0, 4, "0.0000"}, {0.5, 4, "0.5000"},
        // More decimals down to 0.001.
        {0.0123, 3, "0.0123"}, {0.00123, 3, "0.00123"}, {-0.0456, 4, "-0.0456"}, {0.00999, 4, "0.00999"},
        // Below: the exponent form (doses of a short run, in eV/g per history).
        {1e-5, 3, "1.00E-5"}, {1.2345e-5, 3, "1.23E-5"}, {-4.07e-16, 4, "-4.07E-16"}, {9.996e-6, 3, "1.00E-5"},
        {0.000999, 3, "9.99E-4"}, {2.5e-15, 3, "2.50E-15"},
    };
    for (const Case& c : cases) EXPECT_EQ(ShownDose(c.v, c.decimals), c.want) << c.v << " " << c.decimals;
    EXPECT_EQ(ShownDose(1.5), "1.500");
}

TEST(ShownValues, LevelsOfADoseScale) {
    EXPECT_EQ(ShownLevel(42.26, "%"), "42.3");
    EXPECT_EQ(ShownLevel(1.5, "Gy"), "1.50");
    EXPECT_EQ(ShownLevel(0.002, "Gy (not calibrated)"), "0.00200");
    EXPECT_EQ(ShownLevel(3e-5, "eV/g"), "3.00E-5");
    EXPECT_EQ(ShownLevel(12.5, "eV/g"), "12.5");
}

TEST(ShownValues, DecimalsOfATickStep) {
    struct Case {
        double step;
        int want;
    } cases[] = {{1, 0}, {50, 0}, {0.5, 1}, {0.2, 1}, {0.1 + 0.2, 1}, {0.002, 3}, {0.005, 3}, {0.0025, 4},
                 {0.00025, 5}, {0.44145, 2}, {0.0441, 4}, {0, 0}, {-1, 0}, {NAN, 0}, {1e-20, 12}};
    for (const Case& c : cases) EXPECT_EQ(StepDecimals(c.step), c.want) << c.step;
}
