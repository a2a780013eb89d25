#pragma once

#include <QString>

namespace BrivaneTest {

// Runs SQL through the sqlite3 command-line shell: a reader and writer of
// database files that shares no code with the program. Rows come back one a
// line, columns separated by '|', without the final newline. A failing run
// fails the calling test's QVERIFY(ok) and leaves the shell's error in the log.
QString sqlite3(const QString &databaseFile, const QString &sql, bool *ok = nullptr);

} // namespace BrivaneTest
