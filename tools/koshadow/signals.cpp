#include "signals.h"

#include <csignal>

#include "temp_registry.h"

#if !defined(_WIN32)
#include <signal.h>
#endif

namespace kocli {

std::atomic<bool> g_cancel{false};

namespace {

std::atomic<int> g_signal{0};

constexpr int kStopSignals[] = {
    SIGINT,
    SIGTERM,
#if !defined(_WIN32)
    SIGHUP,
#endif
};

void RestoreDefault(int sig) {
#if defined(_WIN32)
    std::signal(sig, SIG_DFL);
#else
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
#endif
}

extern "C" void OnStopSignal(int sig) {
    int expected = 0;
    if (g_signal.compare_exchange_strong(expected, sig)) {
        g_cancel.store(true);
#if defined(_WIN32)
        std::signal(sig, OnStopSignal);  // the handler is reset on every call there
#endif
        return;
    }
    // The second stop: the user will not wait for the work to wind down.
    RemoveRegisteredTemporaries();
    RestoreDefault(sig);
    std::raise(sig);
}

}  // namespace

void InstallStopHandlers() {
    for (int sig : kStopSignals) {
#if defined(_WIN32)
        std::signal(sig, OnStopSignal);
#else
        struct sigaction old {};
        sigaction(sig, nullptr, &old);
        // A signal the parent set to be ignored (nohup, a background job
        // without job control) stays ignored.
        if (old.sa_handler == SIG_IGN) continue;
        struct sigaction sa {};
        sa.sa_handler = OnStopSignal;
        sigemptyset(&sa.sa_mask);
        for (int other : kStopSignals) sigaddset(&sa.sa_mask, other);
        sa.sa_flags = SA_RESTART;
        sigaction(sig, &sa, nullptr);
#endif
    }
}

int StopSignal() {
    return g_signal.load();
}

int StopExitCode() {
    const int sig = g_signal.load();
    return 128 + (sig ? sig : SIGINT);
}

int EndByStopSignal() {
    const int sig = g_signal.load();
    if (sig) {
        RemoveRegisteredTemporaries();
        RestoreDefault(sig);
        std::raise(sig);
    }
    return StopExitCode();
}

}  // namespace kocli
