// The worker pool: every row once, the gate in band order on the calling
// thread, stops and failures, calls from inside a pass, the thread count
// setting, the kept scratch (also as threads end), and passes in a child of
// fork().
#include "core/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "koshadow_threads.h"
#include "thread_count.h"

namespace {

struct BandRun {
    std::vector<std::pair<int32_t, int32_t>> gates;  // in the order the gate saw them
    std::vector<int32_t> timesRun;                   // per row
    bool gateOffCaller = false;
    bool slotOutOfRange = false;
    bool ok = false;
};

// Rows [0, rows) on `threads` threads; the gate stops at row stopAt (or
// never, -1) and the body fails on row failAt.
BandRun RunRows(int32_t rows, int32_t bandRows, int32_t threads, int32_t stopAt, int32_t failAt) {
    BandRun r;
    r.timesRun.assign(static_cast<size_t>(rows), 0);
    std::mutex m;
    const std::thread::id caller = std::this_thread::get_id();
    auto gate = [&](int32_t begin, int32_t end) {
        r.gates.emplace_back(begin, end);
        r.gateOffCaller |= std::this_thread::get_id() != caller;
        return stopAt >= begin && stopAt < end ? stopAt : end;
    };
    auto body = [&](int32_t begin, int32_t end, int32_t slot) {
        std::lock_guard<std::mutex> lock(m);
        r.slotOutOfRange |= slot < 0 || slot >= threads;
        for (int32_t y = begin; y < end; ++y) ++r.timesRun[static_cast<size_t>(y)];
        return !(failAt >= begin && failAt < end);
    };
    r.ok = ko::RunRowBands(rows, bandRows, threads, ko::BandGate(gate), ko::BandBody(body));
    return r;
}

TEST(ThreadPool, EveryRowOnceAndTheGateInOrderAtEveryCount) {
    for (const int32_t threads : kotest::kThreadCounts) {
        for (const auto& [rows, band] : {std::pair{1, 1}, {10, 3}, {100, 7}, {1000, 1}, {5, 100}}) {
            SCOPED_TRACE(testing::Message() << threads << " threads, " << rows << " rows of " << band);
            const BandRun r = RunRows(rows, band, threads, -1, -1);
            EXPECT_TRUE(r.ok);
            EXPECT_FALSE(r.gateOffCaller);
            EXPECT_FALSE(r.slotOutOfRange);
            EXPECT_EQ(r.timesRun, std::vector<int32_t>(static_cast<size_t>(rows), 1));
            ASSERT_EQ(r.gates.size(), static_cast<size_t>((rows + band - 1) / band));
            for (size_t b = 0; b < r.gates.size(); ++b)
                EXPECT_EQ(r.gates[b], std::pair(int32_t(b) * band, std::min(rows, int32_t(b + 1) * band)));
        }
    }
}

// A stop at row s runs exactly the rows above it and sees no later gate;
// a failing band stops the bands not yet handed out.
TEST(ThreadPool, StopsAndFailures) {
    for (const int32_t threads : kotest::kThreadCounts) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        for (const int32_t stop : {0, 1, 37, 99}) {
            const BandRun r = RunRows(100, 4, threads, stop, -1);
            EXPECT_TRUE(r.ok);
            for (int32_t y = 0; y < 100; ++y) EXPECT_EQ(r.timesRun[size_t(y)], y < stop ? 1 : 0) << y;
            EXPECT_EQ(r.gates.back().first, stop / 4 * 4);
        }
        const BandRun failed = RunRows(400, 4, threads, -1, 41);
        EXPECT_FALSE(failed.ok);
        // On one thread nothing runs after the failing band; on several,
        // bands already handed out may still finish.
        if (threads == 1) {
            EXPECT_EQ(failed.gates.size(), 11u);
        }
    }
}

// A pass started from inside another's gate or body runs there on its own
// thread, and gives the same rows.
TEST(ThreadPool, PassesInsidePassesRunOnTheirOwnThread) {
    kotest::ThreadCount four(4);
    std::atomic<int32_t> innerRows{0};
    auto inner = [&](int32_t begin, int32_t end, int32_t slot) {
        EXPECT_EQ(slot, 0);
        innerRows += end - begin;
        return true;
    };
    auto gate = [&](int32_t, int32_t end) {
        int32_t used = 0;
        EXPECT_TRUE(ko::RunRowBands(50, 5, 4, ko::BandBody(inner), &used));
        EXPECT_EQ(used, 1);
        return end;
    };
    auto body = [&](int32_t, int32_t, int32_t) { return true; };
    int32_t used = 0;
    EXPECT_TRUE(ko::RunRowBands(40, 10, 4, ko::BandGate(gate), ko::BandBody(body), &used));
    EXPECT_EQ(used, 4);
    EXPECT_EQ(innerRows.load(), 4 * 50);
}

TEST(ThreadPool, ThreadCountSettingAndDefault) {
    const int32_t before = koSetThreadCount(3);
    EXPECT_EQ(koSetThreadCount(-1), 3);  // a query
    EXPECT_EQ(koSetThreadCount(1000), 3);
    EXPECT_EQ(koSetThreadCount(0), ko::kMaxThreads);
    // A thread for each 1024 x 1024 pixels up to all cores, never more
    // threads than rows.
    EXPECT_EQ(ko::PassThreads(8192 * 8192, 8192), std::min(ko::CoreCount(), 64));
    EXPECT_EQ(ko::PassThreads(64 * 64, 64), 1);
    EXPECT_EQ(ko::PassThreads(1024 * 1024 - 1, 1024), 1);
    EXPECT_EQ(ko::PassThreads(2048 * 2048, 2048), std::min(ko::CoreCount(), 4));
    EXPECT_EQ(ko::PassThreads(int64_t{1} << 40, 3), std::min(ko::CoreCount(), 3));
    koSetThreadCount(7);
    EXPECT_EQ(ko::PassThreads(64 * 64, 64), 7);
    EXPECT_EQ(ko::PassThreads(100, 2), 2);
    koSetThreadCount(before);
}

#if defined(__linux__)
// The default counts the cores the process may run on, not the machine's:
// a process pinned to one core (the count is read once, so in a fresh
// process) gets 1.
TEST(ThreadPool, CoresAreThoseOfTheAffinity) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            cpu_set_t set;
            CPU_ZERO(&set);
            if (sched_getaffinity(0, sizeof set, &set) != 0) std::_Exit(2);
            int first = 0;
            while (!CPU_ISSET(first, &set)) ++first;
            CPU_ZERO(&set);
            CPU_SET(first, &set);
            if (sched_setaffinity(0, sizeof set, &set) != 0) std::_Exit(3);
            std::_Exit(koGetCoreCount() == 1 && ko::PassThreads(8192 * 8192, 8192) == 1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_GE(koGetCoreCount(), 1);
    EXPECT_EQ(koGetCoreCount(), ko::CoreCount());
}
#endif

TEST(ThreadPool, ScratchIsKeptAndOneLeaseAtATime) {
    unsigned char* first = nullptr;
    {
        ko::ScratchLease a(1000);
        ASSERT_NE(a.get(), nullptr);
        first = a.get();
        EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % 64, 0u);
        ko::ScratchLease nested(10);
        EXPECT_EQ(nested.get(), nullptr);
        EXPECT_EQ(koReleaseThreadCache(), 1);  // leased: left alone
    }
    {
        ko::ScratchLease again(500);
        EXPECT_EQ(again.get(), first);
    }
    EXPECT_EQ(koReleaseThreadCache(), 1);
    {
        // Nothing asked, nothing held: the next lease still gets memory.
        ko::ScratchLease none(0);
        EXPECT_EQ(none.get(), nullptr);
    }
    ko::ScratchLease fresh(10);
    EXPECT_NE(fresh.get(), nullptr);
}

// Threads that end while they keep scratch give it back as they end, on
// every platform: with MinGW's emulated thread-local storage a thread_local
// destructor once read freed memory there and crashed in the heap within a
// few hundred such threads.
TEST(ThreadPool, ThreadsEndingWithKeptScratchGiveItBack) {
    std::atomic<int32_t> leased{0};
    for (int round = 0; round < 64; ++round) {
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i)
            threads.emplace_back([&leased] {
                ko::ScratchLease lease(4096);
                if (lease.get()) leased.fetch_add(1);
            });
        for (std::thread& t : threads) t.join();
    }
    EXPECT_EQ(leased.load(), 64 * 8);
}

#if !defined(_WIN32)
// A child of fork() has none of its parent's workers, and may inherit the
// pool's mutex held by one: it must run its passes on threads of its own,
// and never wait on what the parent held. Forked once with the pool idle
// and once while another thread's pass runs on it; the child has a
// deadline, and the parent ends it if it hangs.
TEST(ThreadPool, AForkedChildRunsItsPassesOnAPoolOfItsOwn) {
    kotest::ThreadCount four(4);
    ASSERT_TRUE(RunRows(1000, 7, 4, -1, -1).ok);  // the parent's workers exist
    for (const bool busy : {false, true}) {
        SCOPED_TRACE(busy ? "forked during another thread's pass" : "forked with the pool idle");
        std::atomic<bool> inPass{false}, stop{false};
        std::thread other;
        if (busy) {
            other = std::thread([&] {
                auto body = [&](int32_t, int32_t, int32_t) {
                    inPass = true;
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                    return true;
                };
                while (!stop) ko::RunRowBands(64, 1, 4, ko::BandBody(body));
            });
            while (!inPass) std::this_thread::yield();
        }
        const pid_t pid = fork();
        ASSERT_NE(pid, -1);
        if (pid == 0) {
            alarm(30);  // a hang ends the child
            int32_t used = 0;
            std::vector<std::atomic<int32_t>> times(500);
            auto body = [&](int32_t begin, int32_t end, int32_t) {
                for (int32_t y = begin; y < end; ++y) ++times[size_t(y)];
                return true;
            };
            bool ok = true;
            for (int32_t pass = 0; pass < 3; ++pass)
                ok &= ko::RunRowBands(500, 3, 4, ko::BandBody(body), &used);
            for (const auto& t : times) ok &= t == 3;
            _exit(ok && used == 4 ? 0 : 1);
        }
        int status = 0;
        pid_t done = 0;
        for (int32_t waited = 0; (done = waitpid(pid, &status, WNOHANG)) == 0 && waited < 6000; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (done == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        stop = true;
        if (other.joinable()) other.join();
        ASSERT_EQ(done, pid) << "the child hung";
        ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's passes missed rows or ran on one thread";
    }
    // The parent's pool goes on as before.
    EXPECT_TRUE(RunRows(1000, 7, 4, -1, -1).ok);
}
#endif

}  // namespace
