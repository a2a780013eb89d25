#pragma once

#include <QString>

// Creates the directory (mode 0700) if missing and opens it; the descriptor
// is returned only when what was opened is a real directory (not a link),
// owned by us and closed to everybody else. Every later step works through
// it (openat, renameat), so a swap of the name after the check changes
// nothing. -1 otherwise. The caller closes it. With closeToOthers, a
// directory of ours that others may enter (one made before under the
// umask) is closed to them first.
int openPrivateDirectory(const QString &dir, bool closeToOthers = false);
