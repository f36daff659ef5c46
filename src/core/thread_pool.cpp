#include "core/thread_pool.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

#include "core/band_check.h"
#include "core/thread_kept.h"

// A process made by fork() has only the thread that forked: it starts
// without a pool and makes its own on first use.
#if !defined(_WIN32) && !defined(__EMSCRIPTEN__)
#define KO_FORK_HANDLERS 1
#include <pthread.h>
#else
#define KO_FORK_HANDLERS 0
#endif

namespace ko {
namespace {

// The pixels of about a millisecond of the cheapest passes: with the
// setting 0 a pass wakes one thread for each such share, so that a small
// pass does not wait for workers it cannot keep busy.
constexpr int64_t kPixelsPerThread = int64_t{1024} * 1024;

int32_t Clamp(int32_t n) {
    return std::min(n, kMaxThreads);
}

std::atomic<int32_t>& Setting() {
    static std::atomic<int32_t> setting{[] {
        const char* env = std::getenv("KOSHADOW_THREADS");
        if (!env || !*env) return 0;
        char* end = nullptr;
        const long n = std::strtol(env, &end, 10);
        return *end == '\0' && n >= 0 ? Clamp(static_cast<int32_t>(std::min<long>(n, kMaxThreads))) : 0;
    }()};
    return setting;
}

// One pass on the pool. Guarded by the pool's mutex, but for the fields
// that never change while it runs.
struct Job {
    int32_t threads;
    int32_t rows;
    int32_t bandRows;
    BandBody* body;
    int32_t released = 0;   // bands handed out
    int32_t taken = 0;      // bands a worker started
    int32_t completed = 0;  // bands finished
    int32_t limit = 0;      // rows of the pass that run: rows, or fewer after a cancel
    bool failed = false;
};

class Pool {
  public:
    // Only one pass at a time; another caller runs on its own thread.
    bool TryAcquire() { return !busy_.exchange(true, std::memory_order_acquire); }
    void Release() { busy_.store(false, std::memory_order_release); }

    // Makes sure `n` workers exist; returns how many do.
    int32_t Grow(int32_t n) {
        std::lock_guard<std::mutex> lock(mutex_);
        while (static_cast<int32_t>(workers_.size()) < n) {
            const int32_t index = static_cast<int32_t>(workers_.size());
            try {
                workers_.emplace_back([this, index] { Serve(index); });
            } catch (...) {
                break;
            }
        }
        return static_cast<int32_t>(workers_.size());
    }

    bool Run(Job* job, BandGate gate) {
        const int32_t bands = (job->rows + job->bandRows - 1) / job->bandRows;
        // The gate stays this many bands ahead of the finished ones, so that
        // the reports follow the work and a cancel stops it within a band.
        const int32_t ahead = 2 * job->threads;
        std::unique_lock<std::mutex> lock(mutex_);
        job_ = job;
        for (int32_t b = 0; b < bands; ++b) {
            done_.wait(lock, [&] { return job->failed || job->released - job->completed < ahead; });
            if (job->failed) break;
            const int32_t begin = b * job->bandRows;
            const int32_t end = std::min(job->rows, begin + job->bandRows);
            lock.unlock();
            const int32_t stop = gate(begin, end);
            lock.lock();
            if (stop > begin) {
                job->limit = std::min(stop, end);
                ++job->released;
                wake_.notify_all();
            }
            if (stop < end) break;
        }
        done_.wait(lock, [&] { return job->completed == job->released; });
        job_ = nullptr;
        return !job->failed;
    }

    ~Pool() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            shutdown_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : workers_) t.join();
    }

  private:
    void Serve(int32_t index) {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] {
                return shutdown_ || (job_ && index < job_->threads && job_->taken < job_->released);
            });
            if (shutdown_) return;
            Job* job = job_;
            const int32_t begin = job->taken++ * job->bandRows;
            const int32_t end = std::min(job->limit, begin + job->bandRows);
            const bool skip = job->failed;
            KO_CHECK_BAND(0 <= begin && begin < end && end <= job->rows && end - begin <= job->bandRows &&
                          index < job->threads);
            lock.unlock();
            const bool ok = skip || (*job->body)(begin, end, index);
            lock.lock();
            if (!ok) job->failed = true;
            ++job->completed;
            done_.notify_all();
        }
    }

    std::atomic<bool> busy_{false};
    std::mutex mutex_;
    std::condition_variable wake_;  // workers: a band was handed out, or shutdown
    std::condition_variable done_;  // the caller: a band finished
    Job* job_ = nullptr;
    bool shutdown_ = false;
    std::vector<std::thread> workers_;
};

// The process's pool, made on first use. A child of fork() inherits the
// parent's pool object but none of its workers, and perhaps its mutex held
// by a worker that no longer exists: the child handler drops the pointer
// (the object is left as it is, never locked, joined or freed), so that
// the child's first pass makes a pool of its own. The mutex that guards
// making one is taken around the fork, so that it is never inherited held.
std::atomic<Pool*> g_pool{nullptr};

std::mutex& PoolMaking() {
    static std::mutex m;
    return m;
}

#if KO_FORK_HANDLERS
void BeforeFork() {
    PoolMaking().lock();
}
void AfterForkInParent() {
    PoolMaking().unlock();
}
void AfterForkInChild() {
    g_pool.store(nullptr, std::memory_order_relaxed);
    PoolMaking().unlock();
}
#endif

// Ends the process's own pool at exit: its workers are joined.
struct PoolOwner {
    ~PoolOwner() {
#if !defined(_WIN32)
        delete g_pool.exchange(nullptr);
#endif
        // On Windows the pool is never destroyed: at process exit Windows
        // has ended the workers before static objects go, and joining them
        // then would hang.
    }
};

// Null when the pool cannot be made: the passes then run on the calling
// thread.
Pool* ThePool() {
    if (Pool* pool = g_pool.load(std::memory_order_acquire)) return pool;
    std::lock_guard<std::mutex> lock(PoolMaking());
    static PoolOwner owner;
#if KO_FORK_HANDLERS
    static const bool handlers = pthread_atfork(BeforeFork, AfterForkInParent, AfterForkInChild) == 0;
    (void)handlers;
#endif
    Pool* pool = g_pool.load(std::memory_order_relaxed);
    if (!pool) {
        pool = new (std::nothrow) Pool();
        g_pool.store(pool, std::memory_order_release);
    }
    return pool;
}

bool RunInline(int32_t rows, int32_t bandRows, BandGate gate, BandBody body) {
    for (int32_t begin = 0; begin < rows; begin += bandRows) {
        const int32_t end = std::min(rows, begin + bandRows);
        const int32_t stop = std::min(gate(begin, end), end);
        KO_CHECK_BAND(stop <= begin || (0 <= begin && stop <= rows && stop - begin <= bandRows));
        if (stop > begin && !body(begin, stop, 0)) return false;
        if (stop < end) break;
    }
    return true;
}

// The calling thread's kept scratch block (ThreadKept<KeptScratch>()).
struct KeptScratch {
    unsigned char* block = nullptr;
    size_t bytes = 0;
    bool leased = false;
    ~KeptScratch() { Free(); }
    void Free() {
        ::operator delete (block, std::align_val_t{64});
        block = nullptr;
        bytes = 0;
    }
};

}  // namespace

int32_t SetThreadCount(int32_t n) {
    if (n < 0) return Setting().load();
    return Setting().exchange(Clamp(n));
}

int32_t CoreCount() {
    // The cores this process may run on: under taskset, a container's
    // cpuset or a batch scheduler that is fewer than the machine has, and
    // a thread for each of the machine's would only wait its turn.
    static const int32_t cores = [] {
#if defined(__linux__)
        cpu_set_t set;
        CPU_ZERO(&set);
        if (sched_getaffinity(0, sizeof set, &set) == 0) {
            const int n = CPU_COUNT(&set);
            if (n > 0) return Clamp(n);
        }
#endif
        const unsigned n = std::thread::hardware_concurrency();
        return n == 0 ? 1 : Clamp(static_cast<int32_t>(n));
    }();
    return cores;
}

int32_t PassThreads(int64_t pixels, int32_t rows) {
    const int32_t set = Setting().load();
    int32_t n = set;
    if (set == 0) n = static_cast<int32_t>(std::clamp<int64_t>(pixels / kPixelsPerThread, 1, CoreCount()));
    return std::max(1, std::min(n, rows));
}

int32_t BandRows(int32_t rows, int32_t threads, int32_t minRows) {
    if (threads <= 1) return std::max(1, minRows);
    const int32_t bands = 4 * threads;
    return std::max({1, minRows, (rows + bands - 1) / bands});
}

bool RunRowBands(int32_t rows, int32_t bandRows, int32_t threads, BandGate gate, BandBody body,
                 int32_t* threadsUsed) {
    if (threadsUsed) *threadsUsed = 1;
    if (rows <= 0) return true;
    bandRows = std::max(1, bandRows);
    threads = std::min(threads, (rows + bandRows - 1) / bandRows);
    if (threads <= 1) return RunInline(rows, bandRows, gate, body);
    Pool* pool = ThePool();
    if (!pool || !pool->TryAcquire()) return RunInline(rows, bandRows, gate, body);
    threads = std::min(threads, pool->Grow(threads));
    if (threads <= 1) {
        pool->Release();
        return RunInline(rows, bandRows, gate, body);
    }
    if (threadsUsed) *threadsUsed = threads;
    Job job{threads, rows, bandRows, &body};
    const bool ok = pool->Run(&job, gate);
    pool->Release();
    return ok;
}

bool RunRowBands(int32_t rows, int32_t bandRows, int32_t threads, BandBody body, int32_t* threadsUsed) {
    auto all = [](int32_t, int32_t end) { return end; };
    return RunRowBands(rows, bandRows, threads, BandGate(all), body, threadsUsed);
}

ScratchLease::ScratchLease(size_t bytes) {
    KeptScratch* kept = ThreadKept<KeptScratch>();
    if (!kept || kept->leased || bytes == 0) return;
    KeptScratch& k = *kept;
    if (k.bytes < bytes) {
        k.Free();
        k.block = static_cast<unsigned char*>(::operator new (bytes, std::align_val_t{64}, std::nothrow));
        if (!k.block) return;
        k.bytes = bytes;
    }
    k.leased = true;
    p_ = k.block;
}

ScratchLease::~ScratchLease() {
    if (!p_) return;
    KeptScratch& k = *ThreadKept<KeptScratch>();  // made by the lease
    k.leased = false;
    if (k.bytes > kKeptScratchBytes) k.Free();
}

void ReleaseThreadScratch() {
    KeptScratch* k = ThreadKept<KeptScratch>();
    if (k && !k->leased) k->Free();
}

}  // namespace ko
