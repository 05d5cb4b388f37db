// SPDX-License-Identifier: MIT
#include "cli/interrupts.hpp"

#include <atomic>
#include <csignal>
#include <cstring>

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

namespace vexa {

namespace {

// What a handler may touch: each slot's folder descriptor and name in a fixed buffer, and a
// lock-free flag, written before and after they change. The handler can run on any thread,
// hence the flag's ordering. A batch writes several outputs at once, one slot each.
struct WatchedFile {
    int folder = -1;
    char name[256];
    std::atomic<int> watching{0};
};
static_assert(std::atomic<int>::is_always_lock_free);

struct CleanupWatch {
    static void watch(void* user, int folder, const char* name) {
        WatchedFile& file = static_cast<CleanupWatch*>(user)->file_;
        file.watching.store(0, std::memory_order_release);
        const std::size_t length = std::strlen(name);
        if (length >= sizeof file.name) {
            return; // not kept: a signal would leave this one behind
        }
        file.folder = folder;
        std::memcpy(file.name, name, length + 1);
        file.watching.store(1, std::memory_order_release);
    }
    static void unwatch(void* user) {
        static_cast<CleanupWatch*>(user)->file_.watching.store(0, std::memory_order_release);
    }
    WatchedFile file_;
};

CleanupWatch cleanup_watches[cleanup_watch_slots];

#if !defined(_WIN32)
extern "C" void remove_temporary_and_end(int signal_number) {
    for (const CleanupWatch& slot : cleanup_watches) {
        if (slot.file_.watching.load(std::memory_order_acquire) != 0) {
            ::unlinkat(slot.file_.folder, slot.file_.name, 0);
        }
    }
    // The handler was reset to the default as it was entered, and the signal is held while it
    // runs: raised again, it ends the process as soon as the handler returns.
    std::raise(signal_number);
}
#endif

} // namespace

void install_interrupt_cleanup() {
#if !defined(_WIN32)
    struct sigaction action {};
    action.sa_handler = remove_temporary_and_end;
    action.sa_flags = static_cast<int>(SA_RESETHAND);
    sigemptyset(&action.sa_mask);
    // Beside the interrupts, a quit from the terminal, which ends the run just as abruptly.
    const int ending[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    for (const int signal_number : ending) {
        sigaddset(&action.sa_mask, signal_number);
    }
    for (const int signal_number : ending) {
        struct sigaction previous {};
        if (sigaction(signal_number, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) {
            continue;
        }
        sigaction(signal_number, &action, nullptr);
    }
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, nullptr);
    // A reader of a pipe that went away fails the write (EPIPE) instead of ending the run: the
    // messages stop and the output file is finished; a picture written into such a pipe is a
    // failed write, reported as one.
    sigaction(SIGPIPE, &ignore, nullptr);
#endif
    // On Windows the temporary file carries a delete-on-close mark instead.
}

vexa_file_watch interrupt_cleanup_watch(unsigned slot) {
    return vexa_file_watch{&cleanup_watches[slot % cleanup_watch_slots], CleanupWatch::watch,
                           CleanupWatch::unwatch};
}

} // namespace vexa
