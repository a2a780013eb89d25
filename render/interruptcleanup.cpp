#include "interruptcleanup.h"

#include <QMap>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace InterruptCleanup {

namespace {

// Guards the registry; the signal thread takes it and never gives it back,
// so no folder is made after the clean-up began.
std::mutex registryMutex;
QMap<int, QByteArray> folders;   // guarded by registryMutex
int nextSlot = 0;                // guarded by registryMutex

sigset_t endingSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

// Empties and removes a folder; a writer may still create its file in it
// until the folder itself is gone, so this repeats until it is.
void removeFolder(const QByteArray &folder)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (DIR *dir = ::opendir(folder.constData())) {
            while (const dirent *entry = ::readdir(dir)) {
                if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                    ::unlink((folder + '/' + entry->d_name).constData());
            }
            ::closedir(dir);
        }
        if (::rmdir(folder.constData()) == 0 || errno == ENOENT)
            return;
    }
}

void waitForSignal()
{
    const sigset_t set = endingSignals();
    int signal = 0;
    while (::sigwait(&set, &signal) != 0) {
    }
    registryMutex.lock();
    for (const QByteArray &folder : qAsConst(folders))
        removeFolder(folder);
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
    const sigset_t set = endingSignals();
    // Every thread made from here on inherits the mask.
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread(waitForSignal).detach();
    ::signal(SIGXFSZ, SIG_IGN);
}

int makeFolder(QByteArray &folderTemplate)
{
    std::lock_guard<std::mutex> lock(registryMutex);
    if (!::mkdtemp(folderTemplate.data()))
        return -1;
    const int slot = nextSlot++;
    folders.insert(slot, folderTemplate);
    return slot;
}

void release(int slot)
{
    std::lock_guard<std::mutex> lock(registryMutex);
    folders.remove(slot);
}

} // namespace InterruptCleanup
