/*
 * Maps a bin number to its place in Entries, through a direct table for up to kDense bins and
 * through a linearly probed hash table above that. Init chooses the table before bins are added,
 * and Clear empties it between blocks at a cost that follows the bins reached.
 */
#include "phasespace/BlockSums.h"

#include <cstddef>

namespace voren::phasespace {
using std::size_t;

void TBlockSums::Init(int64_t bins) {
    bins_ = bins < 0 ? 0 : bins;
    Entries.clear();
    dense_.clear();
    keys_.clear();
    slots_.clear();
    shift_ = 64;
    if (bins_ <= kDense) dense_.assign(static_cast<size_t>(bins_), -1);
    else rehash(4096);
    nPart = nWPart = 0;
}

void TBlockSums::Clear() {
    if (bins_ <= kDense) {
        for (const TBinSums& e : Entries) dense_[static_cast<size_t>(e.bin)] = -1;
    } else {
        for (const TBinSums& e : Entries) {
            size_t h = static_cast<size_t>((static_cast<uint64_t>(e.bin) * 0x9E3779B97F4A7C15ull) >> shift_);
            // Stops at the key itself, not at a free slot, because keys removed earlier in this
            // loop may have left gaps on the path.
            const size_t mask = keys_.size() - 1;
            while (keys_[h] != e.bin) h = (h + 1) & mask;
            keys_[h] = -1;
        }
    }
    // Removing keys from a probed table leaves gaps: every key of the block
    // goes, so the table is empty again.
    Entries.clear();
    nPart = nWPart = 0;
}

void TBlockSums::rehash(size_t capacity) {
    keys_.assign(capacity, -1);
    slots_.assign(capacity, 0);
    uint32_t bits = 0;
    while ((size_t{1} << bits) < capacity) ++bits;
    // The slot is the top bits of the product: capacity 4096 gives 12 bits and shift 52.
    shift_ = 64 - bits;
    const size_t mask = capacity - 1;
    for (size_t k = 0; k < Entries.size(); ++k) {
        size_t h = static_cast<size_t>((static_cast<uint64_t>(Entries[k].bin) * 0x9E3779B97F4A7C15ull) >> shift_);
        while (keys_[h] >= 0) h = (h + 1) & mask;
        keys_[h] = Entries[k].bin;
        slots_[h] = static_cast<int32_t>(k);
    }
}

int32_t TBlockSums::hashed(int64_t i, int64_t hist) {
    // Keeps the table at most half full, so a probe always meets a free slot. It must precede mask
    // and h, which depend on the size.
    if (2 * (Entries.size() + 1) > keys_.size()) rehash(2 * keys_.size());
    const size_t mask = keys_.size() - 1;
    size_t h = static_cast<size_t>((static_cast<uint64_t>(i) * 0x9E3779B97F4A7C15ull) >> shift_);
    while (keys_[h] >= 0) {
        if (keys_[h] == i) return slots_[h];
        h = (h + 1) & mask;
    }
    keys_[h] = i;
    slots_[h] = fresh(i, hist);
    return slots_[h];
}

} // namespace voren::phasespace
