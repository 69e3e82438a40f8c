#pragma once
// Sums that one block of records adds to a binned accumulator, kept only for
// the bins the block reaches, history by history, so that blocks summed up on
// any thread can be added to the accumulator in file order afterwards.
//
// A bin of the accumulator holds an open sum tagged with its history and the
// closed sums S (values) and Q (squares) of earlier histories. In a block the
// bin keeps the sum of the first history it meets apart (that history may
// have begun in an earlier block), closes the histories after it into S and
// Q, and leaves the last one open (it may go on in the next block).
#include <cstddef>
#include <cstdint>
#include <vector>

namespace voren::phasespace {
using std::size_t;

struct TBinSums {
    int64_t bin = 0;
    int64_t h1 = 0, h2 = 0; // first history; the open one after it (when more)
    double b1 = 0, b2 = 0;  // their sums
    double S = 0, Q = 0;    // histories closed between them
    bool more = false;      // histories after the first
};

// Adds a block's sums of one bin to the bin's open sum (hist, batch) and closed sums.
inline void MergeBin(const TBinSums& p, int64_t& hist, double& batch, double& S, double& Q) {
    if (hist == p.h1) {
        batch += p.b1;
    } else {
        S += batch;
        Q += batch * batch;
        batch = p.b1;
        hist = p.h1;
    }
    if (p.more) {
        S += batch;
        Q += batch * batch;
        S += p.S;
        Q += p.Q;
        batch = p.b2;
        hist = p.h2;
    }
}

class TBlockSums {
public:
    // Sized for an accumulator of `bins` bins; no sums.
    void Init(int64_t bins);
    // Forgets the sums (keeps the memory).
    void Clear();
    // A value of history hist in bin i.
    void Add(int64_t i, int64_t hist, double v) {
        TBinSums& e = entry(i, hist);
        if (!e.more) {
            if (hist == e.h1) {
                e.b1 += v;
                return;
            }
            e.more = true;
            e.h2 = hist;
            e.b2 = v;
        } else if (hist == e.h2) {
            e.b2 += v;
        } else {
            e.S += e.b2;
            e.Q += e.b2 * e.b2;
            e.h2 = hist;
            e.b2 = v;
        }
    }
    // Plain sums without histories (S and Q only).
    void AddPlain(int64_t i, double s, double q) {
        TBinSums& e = entry(i, 0);
        e.S += s;
        e.Q += q;
    }

    std::vector<TBinSums> Entries; // the bins reached, in the order first reached
    double nPart = 0, nWPart = 0;  // particles counted and their weights

private:
    static constexpr int64_t kDense = int64_t{1} << 16; // larger accumulators are hashed
    int64_t bins_ = 0;
    std::vector<int32_t> dense_;
    std::vector<int64_t> keys_;
    std::vector<int32_t> slots_;
    uint32_t shift_ = 64;

    // The sums of bin i, opened with history hist when the block first reaches it.
    TBinSums& entry(int64_t i, int64_t hist) {
        if (bins_ <= kDense) {
            int32_t& k = dense_[static_cast<size_t>(i)];
            if (k < 0) k = fresh(i, hist);
            return Entries[static_cast<size_t>(k)];
        }
        return Entries[static_cast<size_t>(hashed(i, hist))];
    }
    int32_t fresh(int64_t i, int64_t hist) {
        TBinSums e;
        e.bin = i;
        e.h1 = hist;
        Entries.push_back(e);
        return static_cast<int32_t>(Entries.size() - 1);
    }
    int32_t hashed(int64_t i, int64_t hist);
    void rehash(size_t capacity);
};

} // namespace voren::phasespace
