#pragma once

#include <QByteArray>
#include <QString>

class QSqlDatabase;

// The tables of a ward's shared PostgreSQL store: the same records table and
// side tables as the SQLite file (blobs as bytea), a schema version row, and
// the duplicate guard as a unique key, so two workstations storing the same
// record keep one row.
namespace SharedSchema {

// The version this program writes and reads.
constexpr int currentVersion = 1;

// The channel every change of records and patients is announced on (by
// triggers, so the export tool's migration announces too).
extern const char *const notifyChannel;

enum class Outcome { Ready, Newer, Failed };

// Creates the tables of an empty database, upgrades an older schema in one
// transaction, refuses a newer one. Serialised between workstations that
// start together by an advisory lock. foundVersion is what the database had
// (0 for none); error the server's text on Failed.
Outcome prepare(QSqlDatabase &db, int *foundVersion, QString *error);

// What the duplicate guard compares: the record data, the analysis header
// and the device id, as one fixed-length key.
QByteArray recordKey(const QByteArray &recordData, const QByteArray &recordHdr, const QString &deviceId);

} // namespace SharedSchema
