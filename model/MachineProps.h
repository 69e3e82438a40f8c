#pragma once
// Selectable lists through which a machine offers its energies, MLCs and
// electron applicators: an ordered list of items plus the selected index.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace voren {

// A nominal energy of a machine.
struct TEnergyItem {
    std::string Name;
    double Value = 0.0; // MeV
    int32_t Code = 0;

    void Update(std::string_view Name0, int32_t Code0, double Value0) {
        Name = Name0;
        Code = Code0;
        Value = Value0;
    }
    void Assign(const TEnergyItem& src) { Update(src.Name, src.Code, src.Value); }
};

// An accessory of a machine: a name and a catalogue code.
struct TAccessoryItem {
    std::string Name;
    int32_t Code = 0;

    void Update(std::string_view Name0, int32_t Code0) {
        Name = Name0;
        Code = Code0;
    }
};

// A multileaf collimator of a machine.
struct TMLCItem : TAccessoryItem {
    int32_t NLeaves = 0; // leaves per bank
    int32_t Orientation = 0;

    void Update(std::string_view Name0, int32_t Code0, int32_t NLeaves0, int32_t Or0) {
        TAccessoryItem::Update(Name0, Code0);
        NLeaves = NLeaves0;
        Orientation = Or0;
    }
    void Assign(const TMLCItem& src) { Update(src.Name, src.Code, src.NLeaves, src.Orientation); }
};

// An electron applicator of a machine.
struct TApplicatorItem : TAccessoryItem {
    int32_t Width = 0;   // cm
    int32_t Len = 0;     // cm
    double Height = 0.0; // cm

    void Update(std::string_view Name0, int32_t Code0, int32_t Width0, int32_t Len0, double Height0) {
        TAccessoryItem::Update(Name0, Code0);
        Width = Width0;
        Len = Len0;
        Height = Height0;
    }
    void Assign(const TApplicatorItem& src) { Update(src.Name, src.Code, src.Width, src.Len, src.Height); }
};

// Ordered list of items of one kind plus the index of the selected item.
template <class Item> class TMachineProps {
public:
    explicit TMachineProps(int32_t Sel0 = -1) : Selection(Sel0) {}

    // Appends a default item and returns it for its Update.
    Item& Add() { return items_.emplace_back(); }
    void Clear() { items_.clear(); }

    int32_t Count() const { return static_cast<int32_t>(items_.size()); }
    bool Empty() const { return items_.empty(); }
    bool IsValidIndex(int32_t i) const { return i >= 0 && i < Count(); }

    // Items by index; callers pass an index in 0..Count()-1.
    Item& operator[](int32_t i) { return items_[static_cast<size_t>(i)]; }
    const Item& operator[](int32_t i) const { return items_[static_cast<size_t>(i)]; }
    const std::vector<Item>& Items() const { return items_; }

    // Selects NewSel when it names an item; otherwise nothing changes.
    void Select(int32_t NewSel) {
        if (IsValidIndex(NewSel)) Selection = NewSel;
    }
    // The selected index as stored, without a range test.
    int32_t GetSelection() const { return Selection; }
    // The selected item, or nullptr when the selection names none.
    const Item* Selected() const {
        return IsValidIndex(Selection) ? &items_[static_cast<size_t>(Selection)] : nullptr;
    }

    // Index of the first item with the code; -1 when none.
    int32_t IndexOfCode(int32_t TheCode) const {
        for (size_t i = 0; i < items_.size(); ++i)
            if (items_[i].Code == TheCode) return static_cast<int32_t>(i);
        return -1;
    }

    // Copies the selection and every item in order.
    void Assign(const TMachineProps& src) {
        if (&src == this) return;
        Selection = src.Selection;
        items_.clear();
        items_.reserve(src.items_.size());
        for (const Item& s : src.items_) Add().Assign(s);
    }

private:
    std::vector<Item> items_;
    int32_t Selection;
};

using TEnergyList = TMachineProps<TEnergyItem>;
using TMLCList = TMachineProps<TMLCItem>;
using TApplicatorList = TMachineProps<TApplicatorItem>;

} // namespace voren
