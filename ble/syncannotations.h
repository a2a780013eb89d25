#pragma once

// QMutex and QThread::wait synchronise inside the Qt library, which is not
// built for the thread sanitizer, so a sanitizer build cannot see that they
// order our accesses. These annotations tell it; in other builds they vanish.

#include <QMutex>

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void *address);
extern "C" void __tsan_release(void *address);
inline void syncAcquired(void *address) { __tsan_acquire(address); }
inline void syncReleased(void *address) { __tsan_release(address); }
#else
inline void syncAcquired(void *) {}
inline void syncReleased(void *) {}
#endif

// QMutexLocker, with the lock hand-over visible to the sanitizer.
class SyncLocker
{
public:
    explicit SyncLocker(QMutex *mutex) : mutex(mutex) { relock(); }
    ~SyncLocker()
    {
        if (locked)
            unlock();
    }
    SyncLocker(const SyncLocker &) = delete;
    SyncLocker &operator=(const SyncLocker &) = delete;

    void unlock()
    {
        syncReleased(mutex);
        mutex->unlock();
        locked = false;
    }
    void relock()
    {
        mutex->lock();
        syncAcquired(mutex);
        locked = true;
    }

private:
    QMutex *mutex;
    bool locked = false;
};
