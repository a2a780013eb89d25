#pragma once

#include <QString>

// The demonstration database: where its source is found and the throw-away
// working copy the program opens instead. The copy sits under a fixed name in
// a directory only this user can enter (in the per-user runtime directory
// when the system provides one, else in the temporary folder), so no other
// local user can plant a file or link where the program deletes, writes or
// reads.
namespace DemoCopy {

// "brivane/demo.db" in the generic data locations, else "demo.db" beside the
// executable, else "brivane/demo.db" in the data folder of the prefix the
// executable is installed under; empty when none exists.
QString findSource();

// <runtime>/brivane/brivane_demo_session.db, or without a private runtime
// directory <temp>/brivane-<uid>/brivane_demo_session.db
QString workingCopyPath();

// Removes a leftover copy and its side files, then copies the source to a
// fresh owner-only file. False when the private directory is not ours or
// the copy cannot be made; nothing outside that directory is touched.
bool replaceWorkingCopy(const QString &source, const QString &copyPath);

} // namespace DemoCopy
