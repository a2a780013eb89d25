#pragma once

#include <QString>

namespace BrivaneTest {

// A private PostgreSQL server for one test process: initdb into a fresh
// folder, a Unix socket inside it and no TCP port, trust for the one role
// "brivane". When the suite runs as root the server runs as "nobody", as
// PostgreSQL refuses root. Stopped and removed with the object.
class PostgresServer
{
public:
    PostgresServer() = default;
    ~PostgresServer();
    PostgresServer(const PostgresServer &) = delete;
    PostgresServer &operator=(const PostgresServer &) = delete;

    // Where initdb and pg_ctl are (/usr/lib/postgresql/<n>/bin, which is
    // not on PATH); empty when PostgreSQL is not installed.
    static QString binDirectory();

    // initdb (once) and start; false with error set.
    bool start(QString *error = nullptr);
    // pg_ctl stop, fast: open connections are cut as a crash would.
    bool stop();
    bool isRunning() const { return running; }

    // A new empty database; its URI for "--db".
    QString createDatabase(const QString &name, QString *error = nullptr);
    QString url(const QString &database) const;
    QString socketDirectory() const { return folder; }
    // Runs one statement as the superuser (psql); false with error set.
    bool execute(const QString &database, const QString &statement, QString *output = nullptr,
                 QString *error = nullptr) const;

private:
    bool runAsServerUser(const QString &program, const QStringList &arguments, QString *error) const;

    QString folder;
    bool initialised = false;
    bool running = false;
};

} // namespace BrivaneTest
