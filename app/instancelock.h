#pragma once

#include <QString>

// Keeps a second copy of the program off a store that one already uses: two
// Bluetooth managers would fight over the adapter, and each window would
// show records the other has cleared. The lock is a file beside the store
// ("<store>.lock" in the store's folder), so two programs on one store meet
// whatever their environment; it is held for as long as this object lives
// (the kernel lets go of it when the process ends, however it ends).
class InstanceLock
{
public:
    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(const InstanceLock &) = delete;
    InstanceLock &operator=(const InstanceLock &) = delete;

    enum Result { Acquired, HeldElsewhere, Unavailable };
    // storeKey names the store (its file); the lock is per user and store.
    // Unavailable when the lock file cannot be made (a read-only folder).
    Result acquire(const QString &storeKey);

    // The lock file for storeKey: beside it.
    static QString lockPath(const QString &storeKey);

private:
    int fd = -1;
};
