#include "terminationsignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The handler only writes a byte; the event loop reads it (a signal handler
// may call nothing of the framework).
int g_wakeup[2] = {-1, -1};
volatile std::sig_atomic_t g_requested = 0;

void onSignal(int)
{
    g_requested = 1;
    const char byte = 1;
    const ssize_t written = ::write(g_wakeup[1], &byte, 1);
    static_cast<void>(written);   // a full pipe already holds a wake-up
}

} // namespace

bool terminationRequested()
{
    return g_requested != 0;
}

bool quitOnTerminationSignals(QCoreApplication &app)
{
    if (g_wakeup[0] >= 0)
        return true;
    if (::pipe2(g_wakeup, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;

    // Quitting ends the loops running now; a loop that starts afterwards
    // (the main loop, after a message box) is ended by the next tick.
    auto *again = new QTimer(&app);
    again->setInterval(50);
    QObject::connect(again, &QTimer::timeout, &app, &QCoreApplication::quit);
    QObject::connect(&app, &QCoreApplication::aboutToQuit, again, &QTimer::stop);

    auto *notifier = new QSocketNotifier(g_wakeup[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [again] {
        char bytes[16];
        while (::read(g_wakeup[0], bytes, sizeof bytes) > 0) {
        }
        QCoreApplication::quit();
        again->start();
    });

    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        if (::sigaction(signal, &action, nullptr) != 0)
            return false;
    return true;
}
