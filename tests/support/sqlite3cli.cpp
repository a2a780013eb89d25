/*
 * Feeds SQL to the sqlite3 shell on its standard input and returns what it prints, judging success
 * by the exit code.
 */
#include "sqlite3cli.h"

#include <QDebug>
#include <QProcess>

namespace BrivaneTest {

QString sqlite3(const QString &databaseFile, const QString &sql, bool *ok)
{
    QProcess shell;
    shell.start(QStringLiteral("sqlite3"),
                {QStringLiteral("-batch"), QStringLiteral("-bail"), QStringLiteral("-noheader"),
                 QStringLiteral("-list"), QStringLiteral("-separator"), QStringLiteral("|"),
                 databaseFile});
    bool succeeded = shell.waitForStarted(30000);
    if (succeeded) {
        shell.write(sql.toUtf8());
        // The shell ends at end of input; left open, the wait below would run into its limit.
        shell.closeWriteChannel();
        succeeded = shell.waitForFinished(120000) && shell.exitStatus() == QProcess::NormalExit
                    && shell.exitCode() == 0;
    }
    if (!succeeded)
        qWarning() << "sqlite3 failed:" << sql << shell.readAllStandardError();
    if (ok)
        *ok = succeeded;
    QString out = QString::fromUtf8(shell.readAllStandardOutput());
    // Only one newline goes, so a last row that is empty survives: "a\n\n" becomes "a\n".
    if (out.endsWith(QLatin1Char('\n')))
        out.chop(1);
    return out;
}

} // namespace BrivaneTest
