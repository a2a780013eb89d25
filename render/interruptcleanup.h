#pragma once

#include <QByteArray>

// The temporaries of files being written, removed when a signal ends the
// run. install() blocks SIGINT, SIGTERM and SIGHUP in every thread and
// waits for them on a thread of its own, which then removes every
// registered private folder with whatever is in it (no new one can be made
// meanwhile), says so on standard error and exits with status 1. Files
// already put in place are whole and stay. SIGXFSZ (a file-size limit) is
// ignored, so the write that passes the limit fails and is reported like a
// full disk instead of killing the process. Without install() nothing of
// this happens and the functions below only make the folder.
namespace InterruptCleanup {

// Once, at the start of main, before any other thread exists.
void install();

// mkdtemp() on folderTemplate, registered at once; the slot to release
// after the folder is gone, -1 on failure (errno set).
int makeFolder(QByteArray &folderTemplate);
void release(int slot);

} // namespace InterruptCleanup
