/*
 * Runs initdb, pg_ctl and psql as child processes to give a test its own database cluster under
 * /tmp. start() makes the folder and cluster once, then launches the server; the folder also holds
 * the log and the socket, so url() and execute() depend on it. Commands that touch the cluster go
 * through runAsServerUser(), which changes user under root, while psql runs as the caller. After
 * stop(), start() brings up the same data again.
 */
#include "postgresserver.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>

#include <algorithm>

#include <ftw.h>
#include <pwd.h>
#include <unistd.h>

namespace BrivaneTest {

namespace {

// Callback for nftw: a non-zero return ends the walk, so the first entry that cannot be removed
// leaves the rest in place.
int removeEntry(const char *path, const struct stat *, int, struct FTW *)
{
    return ::remove(path);
}

bool runningAsRoot()
{
    return ::geteuid() == 0;
}

} // namespace

QString PostgresServer::binDirectory()
{
    const QDir versions(QStringLiteral("/usr/lib/postgresql"));
    // The newest installed version first.
    QStringList entries = versions.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // Compared as numbers, since as text "9" would rank above "16". A name that is not a number
    // counts as 0 and goes last.
    std::sort(entries.begin(), entries.end(),
              [](const QString &a, const QString &b) { return a.toInt() > b.toInt(); });
    // A version folder without initdb or pg_ctl, for example one with only client tools, is passed
    // over for the next older one.
    for (const QString &version : entries) {
        const QString bin = versions.filePath(version + QStringLiteral("/bin"));
        if (QFileInfo(bin + QStringLiteral("/initdb")).isExecutable()
            && QFileInfo(bin + QStringLiteral("/pg_ctl")).isExecutable())
            return bin;
    }
    return QString();
}

PostgresServer::~PostgresServer()
{
    stop();
    // FTW_DEPTH visits the contents before their folder, which remove() needs because it deletes
    // only empty directories. FTW_PHYS keeps the walk from following symbolic links out of the
    // folder.
    if (!folder.isEmpty() && qEnvironmentVariableIsEmpty("BRIVANE_KEEP_TEST_DIR"))
        ::nftw(QFile::encodeName(folder).constData(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

bool PostgresServer::runAsServerUser(const QString &program, const QStringList &arguments, QString *error) const
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (runningAsRoot()) {
        process.setProgram(QStringLiteral("runuser"));
        process.setArguments(QStringList{QStringLiteral("-u"), QStringLiteral("nobody"), QStringLiteral("--"), program}
                             + arguments);
    } else {
        process.setProgram(program);
        process.setArguments(arguments);
    }
    // The user nobody may have no access to the directory the test was started in, so the child
    // starts in the server's folder.
    process.setWorkingDirectory(folder);
    process.start();
    // The 120 seconds exceed the 60 that pg_ctl is given for a start, so pg_ctl reports its own
    // timeout first.
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        if (error)
            *error = program + QStringLiteral(": ") + QString::fromLocal8Bit(process.readAll())
                     + process.errorString();
        return false;
    }
    return true;
}

bool PostgresServer::start(QString *error)
{
    const QString bin = binDirectory();
    if (bin.isEmpty()) {
        if (error)
            *error = QStringLiteral("PostgreSQL is not installed (no /usr/lib/postgresql/*/bin/initdb)");
        return false;
    }
    // Skipped on a restart, so databases made before stop() are still there.
    if (!initialised) {
        // Outside the test's private folder: the server's user must reach it.
        QByteArray pattern("/tmp/brivane-pg-XXXXXX");
        if (!::mkdtemp(pattern.data())) {
            if (error)
                *error = QStringLiteral("cannot make a folder for the server");
            return false;
        }
        folder = QString::fromLocal8Bit(pattern);
        if (runningAsRoot()) {
            // mkdtemp makes the folder with mode 0700 for root, so without the change of owner
            // nobody could not enter it.
            const passwd *nobody = ::getpwnam("nobody");
            if (!nobody || ::chown(pattern.constData(), nobody->pw_uid, nobody->pw_gid) != 0) {
                if (error)
                    *error = QStringLiteral("cannot give the server's folder to the user nobody");
                return false;
            }
        }
        // With "trust" any local account can connect as brivane without a password, which lets
        // psql run as a different user from the server. The C locale gives the same sort order on
        // every machine.
        if (!runAsServerUser(bin + QStringLiteral("/initdb"),
                             {QStringLiteral("-D"), folder + QStringLiteral("/data"), QStringLiteral("-U"),
                              QStringLiteral("brivane"), QStringLiteral("-A"), QStringLiteral("trust"),
                              QStringLiteral("-E"), QStringLiteral("UTF8"), QStringLiteral("--locale=C"),
                              QStringLiteral("--no-sync")},
                             error))
            return false;
        initialised = true;
    }
    // No TCP port, a socket only this test knows; no fsync: the data is thrown away.
    if (!runAsServerUser(bin + QStringLiteral("/pg_ctl"),
                         {QStringLiteral("-D"), folder + QStringLiteral("/data"), QStringLiteral("-l"),
                          folder + QStringLiteral("/server.log"), QStringLiteral("-w"), QStringLiteral("-t"),
                          QStringLiteral("60"), QStringLiteral("-o"),
                          QStringLiteral("-k %1 -c listen_addresses='' -F -c full_page_writes=off").arg(folder),
                          QStringLiteral("start")},
                         error))
        return false;
    // Set only once pg_ctl -w has seen the server come up; after a failed start, stop() has
    // nothing to do.
    running = true;
    return true;
}

bool PostgresServer::stop()
{
    if (!running)
        return true;
    // Cleared before the attempt, so the destructor does not repeat a stop that failed.
    running = false;
    QString error;
    const bool stopped = runAsServerUser(binDirectory() + QStringLiteral("/pg_ctl"),
                                         {QStringLiteral("-D"), folder + QStringLiteral("/data"), QStringLiteral("-w"),
                                          QStringLiteral("-m"), QStringLiteral("fast"), QStringLiteral("stop")},
                                         &error);
    if (!stopped)
        qWarning("PostgresServer: %s", qPrintable(error));
    return stopped;
}

QString PostgresServer::url(const QString &database) const
{
    return QStringLiteral("postgresql:///%1?host=%2&user=brivane").arg(database, folder);
}

bool PostgresServer::execute(const QString &database, const QString &statement, QString *output,
                             QString *error) const
{
    QProcess psql;
    // -X ignores any psqlrc, and -q -A -t leave bare values without headers or padding.
    // ON_ERROR_STOP makes a failing statement show in the exit code, which is checked below.
    psql.start(binDirectory() + QStringLiteral("/psql"),
               {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-A"), QStringLiteral("-t"),
                QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-h"), folder,
                QStringLiteral("-U"), QStringLiteral("brivane"), QStringLiteral("-d"), database,
                QStringLiteral("-c"), statement});
    if (!psql.waitForFinished(60000) || psql.exitStatus() != QProcess::NormalExit || psql.exitCode() != 0) {
        if (error)
            *error = QString::fromLocal8Bit(psql.readAllStandardError()) + psql.errorString();
        return false;
    }
    if (output)
        *output = QString::fromUtf8(psql.readAllStandardOutput()).trimmed();
    return true;
}

QString PostgresServer::createDatabase(const QString &name, QString *error)
{
    // CREATE DATABASE needs a session in an existing database, and initdb always makes "postgres".
    // The name goes in unquoted, so pass a plain lower-case identifier: PostgreSQL folds capitals,
    // url() does not.
    if (!execute(QStringLiteral("postgres"), QStringLiteral("CREATE DATABASE %1").arg(name), nullptr, error))
        return QString();
    return url(name);
}

} // namespace BrivaneTest
