#pragma once

#include <QByteArray>

// The temporaries of files being written, removed when a signal ends the
// run: SIGINT, SIGTERM or SIGHUP removes every registered temporary file
// and its private folder, says so on standard error and exits with status
// 1. Files already put in place are whole and stay. SIGXFSZ (a file-size
// limit) is ignored, so the write that passes the limit fails and is
// reported like a full disk instead of killing the process.
namespace InterruptCleanup {

// Once, before anything is written.
void install();

// Registers a temporary file and the folder holding it; returns the slot
// to release, or -1 when every slot is taken (the file is then written
// unregistered, as before).
int add(const QByteArray &file, const QByteArray &folder);
void release(int slot);

} // namespace InterruptCleanup
