#pragma once

#include <QString>

class QSqlDatabase;

// Where the records live: the SQLite file in the user's data folder (the
// default, an empty "db/url"), or a ward's shared PostgreSQL database named
// by a libpq connection URI ("postgresql://host/db?sslmode=verify-full").
// Credentials never come from our settings: libpq finds them itself (its
// password file, peer or Kerberos authentication, a client certificate), so a
// URI that carries a password is refused.
struct StoreLocation
{
    enum class Kind { SqliteFile, SharedDatabase, Refused };

    Kind kind = Kind::SqliteFile;
    // The URI as given, for the connection.
    QString url;
    // For Refused: why, in Russian, for the user; the log line says the same
    // in English without the URI's text (it may hold a secret).
    QString refusal;
    QString logReason;

    // "db/url" or "--db": empty is the SQLite file.
    static StoreLocation fromUrl(const QString &url);

    bool isShared() const { return kind == Kind::SharedDatabase; }
    // The URI without anything after '?', for logs and windows: host, port,
    // database and user, never an option's value.
    QString displayName() const;
    // Sets the QPSQL connection's host, port, database, user and options
    // from the URI; false (with problem set) when it cannot be expressed.
    bool configure(QSqlDatabase &db, QString *problem = nullptr) const;
};

// The store location of this run: "--db URL" (or "--db=URL") among the
// arguments, else the setting "db/url"; empty for the SQLite file.
QString storeUrlFromArguments(const QStringList &arguments, const QString &settingValue);
