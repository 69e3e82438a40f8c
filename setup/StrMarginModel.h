#pragma once
// "Fit to Structure" without Qt: a target structure of a structure volume
// and a margin (0 <= margin < 80 cm).
#include "model/EditCheck.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace voren {
class TStrucVolume;

class TStrMarginModel {
public:
    static constexpr std::string_view Caption = "Fit to Structure";
    static constexpr double MaxMargin = 80.0;

    struct View {
        std::string Caption;
        std::vector<std::string> Items; // "Target structure"
        int32_t Index = -1;
        std::string MarginText; // "Margin [cm]"
        bool MarginVisible = true;
        bool MarginOk = true; // false: red text
        bool OkEnabled = true;
        int32_t FormHeight = 190;
    };

    const TStrucVolume* stVol = nullptr;
    double sMargin = 0.0;
    bool seeMargin = true;
    std::string DlgCaption{Caption};
    bool Validated = true;

    // Refills the list from stVol (keeping a valid index) and shows sMargin.
    void Show();
    EditCheck SetMargin(std::string_view text);
    void SelectStructure(int32_t i);
    // Stores the margin when valid; false when it is not.
    bool Ok();
    const View& GetView() const { return view_; }

private:
    View view_;
    double edited_ = 0.0;
};

} // namespace voren
