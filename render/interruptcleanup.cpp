#include "interruptcleanup.h"

#include <atomic>
#include <climits>
#include <csignal>
#include <cstring>
#include <unistd.h>

namespace InterruptCleanup {

namespace {

// Enough for every worker's file in flight.
constexpr int Slots = 64;

struct Slot
{
    std::atomic<int> state{0};   // 0 free, 1 being filled, 2 armed
    char file[PATH_MAX] = {};
    char folder[PATH_MAX] = {};
};

Slot slots[Slots];

// Only async-signal-safe calls from here on.
void onSignal(int)
{
    for (Slot &slot : slots) {
        if (slot.state.load() == 2) {
            ::unlink(slot.file);
            ::rmdir(slot.folder);
        }
    }
    static const char message[] =
        "brivane-export: interrupted; the file being written was removed, files already "
        "written are whole\n";
    const ssize_t ignored = ::write(STDERR_FILENO, message, sizeof message - 1);
    (void)ignored;
    ::_exit(1);
}

} // namespace

void install()
{
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // One cleanup at a time: a second signal waits for the first to exit.
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&action.sa_mask, signal);
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(signal, &action, nullptr);
    ::signal(SIGXFSZ, SIG_IGN);
}

int add(const QByteArray &file, const QByteArray &folder)
{
    if (file.size() >= PATH_MAX || folder.size() >= PATH_MAX)
        return -1;
    for (int i = 0; i < Slots; ++i) {
        int expected = 0;
        if (!slots[i].state.compare_exchange_strong(expected, 1))
            continue;
        std::memcpy(slots[i].file, file.constData(), size_t(file.size()) + 1);
        std::memcpy(slots[i].folder, folder.constData(), size_t(folder.size()) + 1);
        slots[i].state.store(2);
        return i;
    }
    return -1;
}

void release(int slot)
{
    if (slot >= 0 && slot < Slots)
        slots[slot].state.store(0);
}

} // namespace InterruptCleanup
