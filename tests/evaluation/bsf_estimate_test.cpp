// Back-scatter factor estimate from the machine's largest field and energy.
#include "evaluation/BSFEstimate.h"
#include "model/DoseCalib.h"
#include "model/LinacCatalogue.h"
#include "model/LinacCatalogueData.h"
#include "model/Linacs.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace voren;

namespace {

struct Jaws {
    double x1, x2, y1, y2;
};

std::unique_ptr<TMachine> Machine(int32_t model, int32_t mode, int32_t energy, const std::vector<Jaws>& fields) {
    auto m = CreateLinac(nullptr, model, mode);
    m->EnergyList.Select(energy);
    m->ResetFields(static_cast<int32_t>(fields.size()));
    for (size_t i = 0; i < fields.size(); ++i) {
        TJaws& j = m->Field(static_cast<int32_t>(i)).Jaws;
        j.x1 = fields[i].x1;
        j.x2 = fields[i].x2;
        j.y1 = fields[i].y1;
        j.y2 = fields[i].y2;
    }
    return m;
}

double Grid(const TBSFTable& t, int row, int col) {
    return t[static_cast<size_t>(8 + 8 * row + col)];
}

} // namespace

TEST(EstimateBSF, TablesOfTheThreeModelsInPhotonMode) {
    const TBSFTable& low = BSFTableLowE;
    const TBSFTable& high = BSFTableHighE;
    struct Case {
        const char* name;
        int32_t model, energy;
        std::vector<Jaws> fields;
        double x, y, bsf, mev;
    };
    const Case cases[] = {
        {"2300, 6 MV, 10 x 10", 7, 0, {{5, 5, 5, 5}}, 10, 10, Grid(low, 4, 4), 6},
        {"2100, 10 MV, largest opening per jaw over fields", 6, 2, {{3, 1, 2, 1}, {1, 2, 10, 3}}, 5, 13,
         // x 5 between nodes 3 and 6, y 13 between 10 and 15
         [&] {
             const double r4 = Grid(low, 4, 2) + (Grid(low, 4, 3) - Grid(low, 4, 2)) * 2.0 / 3.0;
             const double r5 = Grid(low, 5, 2) + (Grid(low, 5, 3) - Grid(low, 5, 2)) * 2.0 / 3.0;
             return r4 + (r5 - r4) * 3.0 / 5.0;
         }(),
         10},
        {"2300, 15 MV: the table above 10 MV", 7, 3, {{7.5, 7.5, 3, 3}}, 15, 6, Grid(high, 3, 5), 15},
        {"2300, 20 MV, beyond the last node", 7, 5, {{30, 30, 30, 30}}, 60, 60, Grid(high, 7, 7), 20},
        {"FakeBeam second energy takes the 8 MV entry", 8, 1, {{1, 1, 12.5, 12.5}}, 2, 25, Grid(low, 6, 1), 10},
        {"negative jaws give the absolute sum", 7, 0, {{-2, 5, 5, -2}}, 7, 7,
         InterpolateInTable(low, 7, 7), 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto m = Machine(c.model, OpModePhoton, c.energy, c.fields);
        const TBSFEstimate e = EstimateBSF(*m, 0.0);
        EXPECT_TRUE(e.Estimated);
        EXPECT_DOUBLE_EQ(e.X, c.x);
        EXPECT_DOUBLE_EQ(e.Y, c.y);
        EXPECT_NEAR(e.BSF, c.bsf, 1e-12);
        EXPECT_EQ(e.Energy, c.mev);
        EXPECT_EQ(e.LinacName, std::string(LinacName(c.model)));
    }
}

TEST(EstimateBSF, OtherMachinesKeepTheFactorPassedIn) {
    struct Case {
        const char* name;
        int32_t model, mode;
        double current;
    };
    const Case cases[] = {
        {"Clinac 600C", 3, OpModePhoton, 0.0},
        {"Elekta MLCi", 2, OpModePhoton, -1.0},
        {"TrueBeam FF", 9, OpModePhoton, 1.02},
        {"Clinac 2300 electrons", 7, OpModeElectron, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto m = Machine(c.model, c.mode, 0, {{5, 5, 4, 4}});
        const TBSFEstimate e = EstimateBSF(*m, c.current);
        EXPECT_FALSE(e.Estimated);
        EXPECT_EQ(e.BSF, c.current);
        EXPECT_DOUBLE_EQ(e.X, 10.0);
        EXPECT_DOUBLE_EQ(e.Y, 8.0);
        EXPECT_EQ(e.LinacName, std::string(LinacName(c.model)));
    }
    // A plan without fields keeps the -25 start of every jaw: 50 x 50.
    const auto empty = Machine(7, OpModePhoton, 0, {});
    const TBSFEstimate e = EstimateBSF(*empty, 0.0);
    EXPECT_TRUE(e.Estimated);
    EXPECT_DOUBLE_EQ(e.X, 50.0);
    EXPECT_EQ(e.BSF, Grid(BSFTableLowE, 7, 7));
}
