// Runs the images of one command on several threads, and hands their
// results on in the order of the command line, whatever the threads did.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kocli {

// Calls work(i) for every i in 0..count-1 on `threads` threads and, as soon
// as items 0..i are all finished, emit(i) on one thread at a time, in
// order. Once *stop turns true no further item is started; the items that
// were never started are not emitted. Each thread calls threadEnd, when
// given, as it leaves.
inline void RunInOrder(size_t count, int threads, const std::function<void(size_t)>& work,
                       const std::function<void(size_t)>& emit, const std::atomic<bool>& stop,
                       const std::function<void()>& threadEnd = {}) {
    std::atomic<size_t> next{0};
    std::mutex mutex;
    std::vector<char> finished(count, 0);  // 1 done, 2 never started
    size_t emitted = 0;

    auto flush = [&] {  // with mutex held
        while (emitted < count && finished[emitted] != 0) {
            if (finished[emitted] == 1) emit(emitted);
            ++emitted;
        }
    };
    auto worker = [&] {
        for (;;) {
            const size_t i = next.fetch_add(1);
            if (i >= count) {
                if (threadEnd) threadEnd();
                return;
            }
            const bool run = !stop.load();
            if (run) work(i);
            std::lock_guard<std::mutex> lock(mutex);
            finished[i] = run ? 1 : 2;
            flush();
        }
    };
    if (threads <= 1) {
        worker();
        return;
    }
    std::vector<std::thread> pool;
    try {
        pool.reserve(static_cast<size_t>(threads));
        for (int t = 1; t < threads; ++t) pool.emplace_back(worker);
    } catch (const std::exception&) {
        // Fewer threads than asked for: the ones that started share the work.
    }
    worker();
    for (auto& t : pool) t.join();
}

}  // namespace kocli
