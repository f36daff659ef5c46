// A pool of worker threads that runs the rows of a pass in bands, and the
// thread count the host chose.
//
// A pass hands RunRowBands the rows [0, rows), a band height, a gate and a
// body. The gate runs on the calling thread, band after band in order,
// before each band is handed out: it is where the pass reports progress and
// checks for a cancel, so the host sees the same reports at every thread
// count. The body runs the rows of one band on a worker, with the slot
// (0 .. threads - 1) of the worker's own scratch. The workers sleep when no
// pass runs; no thread is made per call.
//
// A body is handed a band [begin, end) of 1 to bandRows of the rows, within
// [0, rows). How many that is depends on the thread count (BandRows makes
// fewer, taller bands for fewer threads, and bands of one row for one), so
// a body walks its band one unit at a time (a row, a strip, a block of
// columns) and sizes its scratch from that unit, never from one band's
// length. Each banded pass states its own band and checks it (see
// core/band_check.h); the pool checks the hand-over itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace ko {

constexpr int32_t kMaxThreads = 64;

// The count the host set (0: all cores); returns the one before. Negative
// counts leave the setting as it is, counts above kMaxThreads are taken as
// kMaxThreads. Before the first call the setting is KOSHADOW_THREADS, read
// once, or 0.
int32_t SetThreadCount(int32_t n);

// The threads a pass over `pixels` pixels in `rows` rows runs on: the
// count the host set, or with the setting 0 one thread for each 1024 x 1024
// pixels (about a millisecond of work), at most every core; never more
// than the rows.
int32_t PassThreads(int64_t pixels, int32_t rows);

// The processor's cores, at least 1.
int32_t CoreCount();

// A band height for `rows` rows on `threads` threads: a few bands a thread,
// so that the threads finish together, and at least minRows rows a band.
int32_t BandRows(int32_t rows, int32_t threads, int32_t minRows);

// A callable's address and its caller, without a copy or an allocation.
template <typename Sig>
class FnRef;
template <typename R, typename... A>
class FnRef<R(A...)> {
  public:
    template <typename F>
    FnRef(F& f) : obj_(&f), call_([](void* o, A... a) -> R { return (*static_cast<F*>(o))(a...); }) {}
    R operator()(A... a) const { return call_(obj_, a...); }

  private:
    void* obj_;
    R (*call_)(void*, A...);
};

// gate(begin, end): the end of the rows of this band that are to run; a
// value below end runs those rows and then stops the pass (a cancel).
using BandGate = FnRef<int32_t(int32_t, int32_t)>;
// body(begin, end, slot): false stops the pass (a failure).
using BandBody = FnRef<bool(int32_t, int32_t, int32_t)>;

// Runs rows [0, rows) in bands of bandRows rows on `threads` threads. With
// one thread, or when the pool is busy with another caller's pass (a call
// from a progress callback, another host thread) or cannot start its
// threads, every band runs on the calling thread right after its gate, with
// slot 0. `*threadsUsed` (may be null) gets the count that ran. Returns false
// when a body returned false; the bands after it do not run.
bool RunRowBands(int32_t rows, int32_t bandRows, int32_t threads, BandGate gate, BandBody body,
                 int32_t* threadsUsed = nullptr);

// Every row at once, no gate: for passes without progress.
bool RunRowBands(int32_t rows, int32_t bandRows, int32_t threads, BandBody body,
                 int32_t* threadsUsed = nullptr);

// Scratch memory of the calling thread, kept for its next pass: a block of
// at least `bytes` bytes, 64-byte aligned, held by the lease until it goes
// out of scope. Null for 0 bytes, when the memory cannot be had, or when
// the thread's block is already leased (a pass called from a progress
// callback). A block larger
// than kKeptScratchBytes is given back with its lease.
constexpr size_t kKeptScratchBytes = size_t{64} << 20;
class ScratchLease {
  public:
    explicit ScratchLease(size_t bytes);
    ScratchLease(const ScratchLease&) = delete;
    ScratchLease& operator=(const ScratchLease&) = delete;
    ~ScratchLease();
    template <typename T = unsigned char>
    T* get() const {
        return static_cast<T*>(static_cast<void*>(p_));
    }

  private:
    unsigned char* p_ = nullptr;
};

// Gives back the calling thread's kept scratch (also done at thread exit).
void ReleaseThreadScratch();

}  // namespace ko
