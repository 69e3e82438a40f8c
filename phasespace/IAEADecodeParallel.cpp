// Whole-file decoding of IAEA particle records on several threads.
//
// The records are cut into blocks of whole records. A worker takes the next
// block, reads it with pread into its own buffer and sums up what the block
// adds to the history numbering (particles, stored increments, new-history
// marks). The summaries are chained in block order into each block's starting
// numbering (the prefix pass; whoever adds the missing summary extends the
// chain). The worker decodes its block into a slot with that numbering, or,
// when the blocks before it are not all summed up yet, with a provisional one
// and numbers it again once the chain reaches it. The calling thread hands the
// slots to the consumer in file order. Every record is numbered as the serial
// reader numbers it.
#include "phasespace/IAEAPhaseSpace.h"

#include "model/FileDescriptor.h"
#include "model/Format.h"
#include "model/Records.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace voren {

namespace {

int64_t PreadAll(int fd, uint8_t* dst, int64_t n, int64_t offset) {
    return static_cast<int64_t>(ReadFileAt(fd, dst, static_cast<size_t>(n), static_cast<uint64_t>(offset)));
}

} // namespace

namespace {
// Slots of each worker: one being decoded while the one before waits for the consumer.
constexpr int32_t kSlotsPerWorker = 2;

// Threads asked for: 0 means the hardware's threads.
int32_t ThreadsFor(int32_t threads) {
    const int32_t t = threads > 0 ? threads : static_cast<int32_t>(std::thread::hardware_concurrency());
    return std::clamp<int32_t>(t, 1, 256);
}

} // namespace

int32_t TIAEAPhaseSpace::DecodeSlots(int32_t threads) {
    return kSlotsPerWorker * ThreadsFor(threads);
}

TIAEAPhaseSpace::TRunSummary TIAEAPhaseSpace::summarize(const uint8_t* r, int64_t k) const {
    TRunSummary m;
    const int32_t size = sizeOfParticle;
    const int32_t oInc = layout_.histInc;
    if (dnStored) {
        int64_t inc = 0;
        for (int64_t i = 0; i < k; ++i, r += size) {
            int32_t v;
            std::memcpy(&v, r + oInc, 4);
            inc += v;
            const int32_t t = static_cast<int8_t>(r[0]);
            if (static_cast<uint32_t>((t < 0 ? -t : t) - 1) < 3u) {
                ++m.valid;
                m.incToLast += inc;
                inc = 0;
            }
        }
        m.incTail = inc;
    } else {
        bool pending = false;
        for (int64_t i = 0; i < k; ++i, r += size) {
            const bool mark = (r[4] & 0x80u) != 0; // E's sign bit
            const int32_t t = static_cast<int8_t>(r[0]);
            if (static_cast<uint32_t>((t < 0 ? -t : t) - 1) < 3u) {
                ++m.valid;
                if (mark || pending) m.lastNew = m.valid;
                pending = false;
            } else {
                pending = pending || mark;
            }
        }
        m.tailNew = pending;
    }
    return m;
}

TIAEAPhaseSpace::TNumbering TIAEAPhaseSpace::advance(const TNumbering& s, const TRunSummary& m) const {
    TNumbering e = s;
    if (m.valid == 0) {
        e.pendingInc += m.incTail;
        e.pendingNew = e.pendingNew || m.tailNew;
        return e;
    }
    if (dnStored) {
        e.nHist += s.pendingInc + m.incToLast;
        e.pendingInc = m.incTail;
    } else {
        // A mark carried in makes the first particle new.
        const int64_t lastNew = m.lastNew > 0 ? m.lastNew : s.pendingNew ? 1 : 0;
        if (lastNew > 0)
            e.nHist = Round(showperpart * (s.partrw + static_cast<double>(lastNew)) + 0.501, s.nHist);
        e.pendingNew = m.tailNew;
    }
    e.partrw += static_cast<double>(m.valid);
    return e;
}

void TIAEAPhaseSpace::renumber(TParticle* p, int64_t k, TNumbering& s) const {
    // After a decode from another numbering, a particle's newShower is its own
    // mark or one of skipped records before it in the run; a record skipped
    // for its type keeps its own mark there and its stored increment in Ei.
    int64_t nHist = s.nHist, pendingInc = s.pendingInc;
    double partrw = s.partrw;
    bool pendingNew = s.pendingNew;
    const size_t h = static_cast<size_t>(std::max(histIndex_, 0));
    for (int64_t i = 0; i < k; ++i) {
        TParticle& q = p[i];
        q.nHist = nHist;
        if (q.kPar < 0) {
            if (dnStored)
                pendingInc += q.Ei[h];
            else
                pendingNew = pendingNew || q.newShower;
            continue;
        }
        partrw += 1;
        if (dnStored) {
            const int64_t inc = int64_t{q.Ei[h]} + pendingInc;
            pendingInc = 0;
            nHist += inc;
            q.histInc = inc;
            q.nHist = nHist;
            q.newShower = inc > 0;
        } else {
            const bool isNew = q.newShower || pendingNew;
            pendingNew = false;
            int64_t inc = 0;
            if (isNew) {
                const int64_t n = Round(showperpart * partrw + 0.501, nHist);
                inc = n - nHist;
                nHist = n;
            }
            q.histInc = inc;
            q.nHist = nHist;
            q.Ei[0] = static_cast<int32_t>(std::clamp<int64_t>(inc, std::numeric_limits<int32_t>::min(),
                                                               std::numeric_limits<int32_t>::max()));
            q.newShower = isNew;
        }
    }
    s.nHist = nHist;
    s.partrw = partrw;
    s.pendingInc = pendingInc;
    s.pendingNew = pendingNew;
}

int64_t TIAEAPhaseSpace::DecodeParallel(const TParallelDecode& o) {
    if (!pCache_ || !partBuf_ || Access != ReadAccess || sizeOfParticle <= 0 || !o.consume) return 0;
    Error = 0;
    const int32_t size = sizeOfParticle;
    const int64_t B = std::max<int32_t>(o.blockRecords, 1);
    const int64_t start = RecordsRead();
    int64_t total = std::max<int64_t>(0, (pCache_->fsize() - start * size) / size);
    if (o.maxRecords >= 0) total = std::min(total, o.maxRecords);
    int32_t threads = ThreadsFor(o.threads);
    const int64_t nBlocks = (total + B - 1) / B;
    threads = static_cast<int32_t>(std::min<int64_t>(threads, std::max<int64_t>(nBlocks, 1)));

    // Estimated numbering rounds with a fallback that only a single pass keeps
    // exactly; every history number must fit, as it does for any real file.
    const double top = showperpart * (partrw + static_cast<double>(total)) + 0.501;
    const bool fits = dnStored || (std::isfinite(top) && top >= 0 && top < 9.0e18);
    UniqueFd file;
    if (threads > 1 && fits) file.reset(::open(PhspFileName().c_str(), O_RDONLY | O_CLOEXEC));

    const auto serial = [&]() -> int64_t {
        // One thread: the block reader itself, the blocks handed out as decoded.
        std::vector<TParticle> buf(static_cast<size_t>(std::min<int64_t>(B, std::max<int64_t>(total, 1))));
        int64_t done = 0;
        for (int64_t index = 0; done < total; ++index) {
            const int64_t want = std::min<int64_t>(total - done, static_cast<int64_t>(buf.size()));
            const int64_t got = GetNextParticles(std::span<TParticle>(buf.data(), static_cast<size_t>(want)));
            if (got <= 0) break;
            TDecodedBlock b;
            b.index = index;
            b.first = start + done;
            b.particles = std::span<const TParticle>(buf.data(), static_cast<size_t>(got));
            done += got;
            if (o.prepare) o.prepare(b);
            if (!o.consume(b)) break;
            if (got < want) break;
        }
        return done;
    };
    if (threads <= 1 || !file.valid()) return serial();

    struct Shared {
        std::mutex m;
        std::condition_variable chained, decoded;
        int64_t next = 0;         // next block to take
        int64_t consumed = 0;     // blocks handed to the consumer and released
        int64_t known = 0;        // states[0 .. known] are set
        int32_t waitChain = 0;    // workers waiting for the chain
        int64_t waitDecoded = -1; // block the consumer waits for
        bool stop = false;
        bool failed = false;
    } sh;
    const int32_t S = DecodeSlots(threads);
    std::vector<TNumbering> states(static_cast<size_t>(nBlocks + 1));
    std::vector<TRunSummary> summaries(static_cast<size_t>(nBlocks));
    std::vector<char> summed(static_cast<size_t>(nBlocks), 0);
    states[0] = numbering();
    // Each worker decodes into its own slots (their memory stays near it).
    std::vector<std::vector<TParticle>> slots(static_cast<size_t>(S));
    std::vector<int64_t> slotBlock(static_cast<size_t>(S), -1);       // block a slot holds
    std::vector<int32_t> blockSlot(static_cast<size_t>(nBlocks), -1); // slot of a decoded block
    std::vector<int64_t> counts(static_cast<size_t>(S), 0);
    // A worker waiting for its slot sleeps on its own condition.
    std::vector<std::condition_variable> slotFree(static_cast<size_t>(threads));
    std::vector<char> waitSlot(static_cast<size_t>(S), 0);
    const auto wakeAll = [&]() {
        for (auto& c : slotFree) c.notify_all();
        sh.chained.notify_all();
        sh.decoded.notify_all();
    };

    // Under the lock: ends the run for every thread.
    const auto fail = [&]() {
        sh.failed = sh.stop = true;
        wakeAll();
    };
    const auto worker = [&](int32_t w) {
        std::vector<uint8_t> raw;
        try {
            raw.resize(static_cast<size_t>(B * size));
            for (int32_t j = 0; j < kSlotsPerWorker; ++j)
                slots[static_cast<size_t>(w * kSlotsPerWorker + j)].resize(static_cast<size_t>(B));
        } catch (...) {
            std::lock_guard<std::mutex> l(sh.m);
            fail();
            return;
        }
        for (int32_t turn = 0;; turn = (turn + 1) % kSlotsPerWorker) {
            const size_t slot = static_cast<size_t>(w * kSlotsPerWorker + turn);
            int64_t k;
            {
                // The slot is free once the block it held is consumed.
                std::unique_lock<std::mutex> l(sh.m);
                if (slotBlock[slot] >= sh.consumed) {
                    waitSlot[slot] = 1;
                    slotFree[static_cast<size_t>(w)].wait(
                        l, [&] { return sh.stop || slotBlock[slot] < sh.consumed; });
                    waitSlot[slot] = 0;
                }
                if (sh.stop || sh.next >= nBlocks) return;
                k = sh.next++;
                slotBlock[slot] = k;
            }
            const int64_t n = std::min<int64_t>(B, total - k * B);
            const int64_t bytes = n * size;
            if (PreadAll(file.get(), raw.data(), bytes, (start + k * B) * size) != bytes) {
                std::lock_guard<std::mutex> l(sh.m);
                fail();
                return;
            }
            const TRunSummary m = summarize(raw.data(), n);
            TNumbering s;
            bool numbered;
            {
                std::lock_guard<std::mutex> l(sh.m);
                summaries[static_cast<size_t>(k)] = m;
                summed[static_cast<size_t>(k)] = 1;
                const int64_t before = sh.known;
                while (sh.known < nBlocks && summed[static_cast<size_t>(sh.known)]) {
                    states[static_cast<size_t>(sh.known + 1)] = advance(
                        states[static_cast<size_t>(sh.known)], summaries[static_cast<size_t>(sh.known)]);
                    ++sh.known;
                }
                if (sh.known > before && sh.waitChain > 0) sh.chained.notify_all();
                numbered = sh.known >= k && !o.numberAfterDecoding;
                if (numbered) s = states[static_cast<size_t>(k)];
            }
            TParticle* out = slots[slot].data();
            if (numbered) {
                decodeRun(raw.data(), n, out, s);
            } else {
                TNumbering provisional;
                decodeRun(raw.data(), n, out, provisional);
                {
                    std::unique_lock<std::mutex> l(sh.m);
                    ++sh.waitChain;
                    sh.chained.wait(l, [&] { return sh.stop || sh.known >= k; });
                    --sh.waitChain;
                    if (sh.stop) return;
                    s = states[static_cast<size_t>(k)];
                }
                renumber(out, n, s);
            }
            try {
                if (o.prepare) {
                    TDecodedBlock b;
                    b.index = k;
                    b.first = start + k * B;
                    b.slot = static_cast<int32_t>(slot);
                    b.particles = std::span<const TParticle>(out, static_cast<size_t>(n));
                    o.prepare(b);
                }
            } catch (...) {
                std::lock_guard<std::mutex> l(sh.m);
                fail();
                return;
            }
            {
                std::lock_guard<std::mutex> l(sh.m);
                counts[slot] = n;
                blockSlot[static_cast<size_t>(k)] = static_cast<int32_t>(slot);
                if (sh.waitDecoded == k) sh.decoded.notify_one();
            }
        }
    };

    std::vector<std::thread> team;
    try {
        for (int32_t t = 0; t < threads; ++t) team.emplace_back(worker, t);
    } catch (...) {
        {
            std::lock_guard<std::mutex> l(sh.m);
            sh.stop = true;
            wakeAll();
        }
        // The workers change nothing of the reader: it decodes alone instead.
        for (auto& t : team) t.join();
        return serial();
    }

    int64_t done = 0, handed = 0;
    std::exception_ptr thrown;
    for (int64_t k = 0; k < nBlocks; ++k) {
        size_t slot;
        {
            std::unique_lock<std::mutex> l(sh.m);
            sh.waitDecoded = k;
            sh.decoded.wait(l, [&] { return sh.failed || blockSlot[static_cast<size_t>(k)] >= 0; });
            sh.waitDecoded = -1;
            if (blockSlot[static_cast<size_t>(k)] < 0) break;
            slot = static_cast<size_t>(blockSlot[static_cast<size_t>(k)]);
        }
        TDecodedBlock b;
        b.index = k;
        b.first = start + k * B;
        b.slot = static_cast<int32_t>(slot);
        b.particles = std::span<const TParticle>(slots[slot].data(), static_cast<size_t>(counts[slot]));
        handed = k + 1;
        done += counts[slot];
        bool more = false;
        try {
            more = o.consume(b);
        } catch (...) {
            thrown = std::current_exception();
        }
        std::lock_guard<std::mutex> l(sh.m);
        sh.consumed = k + 1;
        if (!more) {
            sh.stop = true;
            wakeAll();
            break;
        }
        if (waitSlot[slot]) slotFree[slot / kSlotsPerWorker].notify_all();
    }
    {
        std::lock_guard<std::mutex> l(sh.m);
        sh.stop = true;
        wakeAll();
    }
    for (auto& t : team) t.join();
    if (thrown) std::rethrow_exception(thrown);

    // The reader goes on after the blocks handed out, numbered as the serial
    // reader leaves it.
    if (handed > 0) {
        const size_t last = static_cast<size_t>(blockSlot[static_cast<size_t>(handed - 1)]);
        CurParticle = slots[last][static_cast<size_t>(counts[last] - 1)];
    }
    setNumbering(states[static_cast<size_t>(handed)]);
    if (!pCache_->SeekRead((start + done) * size)) Error = psf::ErrIO;
    if (sh.failed) Error = psf::ErrIO;
    return done;
}

} // namespace voren
