/*
 * Reads records from a SQLite file or a PostgreSQL store through one named Qt connection. open()
 * picks the driver by the path's prefix and runs a probe query; the read methods then run their
 * own queries on the connection it left open, so it has to succeed first. They clear the shared
 * error text on entry and fill it when the database reports a failure, which lets a caller tell a
 * missing record from an unreadable one.
 */
#include "readonlyrecordstore.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

// The name is fixed, and Qt replaces a connection added under a name in use, so two of these
// stores cannot be open side by side.
ReadOnlyRecordStore::ReadOnlyRecordStore() : connectionName(QStringLiteral("BrivaneExportReadOnly"))
{
}

ReadOnlyRecordStore::~ReadOnlyRecordStore()
{
    // Qt wants no QSqlDatabase handle left when a connection is removed, so the member is first
    // replaced by an empty one.
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(connectionName);
}

bool ReadOnlyRecordStore::open(const QString &path)
{
    if (path.startsWith(QLatin1String("postgresql:")) || path.startsWith(QLatin1String("postgres:")))
        return openShared(StoreLocation::fromUrl(path));
    const QFileInfo file(path);
    if (!file.exists()) {
        error = QStringLiteral("no such file");
        return false;
    }
    if (!file.isFile() || !file.isReadable()) {
        error = QStringLiteral("not a readable file");
        return false;
    }
    db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
    db.setDatabaseName(path);
    // Options count only when set before open(). With this one SQLite does not create a missing
    // file either.
    db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
    if (!db.open()) {
        error = db.lastError().text();
        return false;
    }
    // SQLite opens any file lazily; the first query tells whether it is a
    // database with our table.
    QSqlQuery probe(db);
    // LIMIT 0 fetches no row, yet the statement must still be prepared, so a missing table or
    // column fails here and not in the middle of an export.
    if (!probe.exec(QStringLiteral("SELECT id, recordData, recordHdr, recordStartTick, receiveTick, "
                                   "auxInfoJson FROM records LIMIT 0"))) {
        error = probe.lastError().text();
        return false;
    }
    return true;
}

bool ReadOnlyRecordStore::openShared(const StoreLocation &location)
{
    if (!location.isShared()) {
        error = location.logReason;
        return false;
    }
    db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connectionName);
    if (!location.configure(db, &error))
        return false;
    if (!db.open()) {
        error = db.lastError().text();
        return false;
    }
    // The server refuses every write of this session.
    QSqlQuery probe(db);
    // The || stops at the first statement that fails, so lastError() below belongs to that one.
    if (!probe.exec(QStringLiteral("SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY"))
        || !probe.exec(QStringLiteral("SELECT id, recordData, recordHdr, recordStartTick, receiveTick, "
                                      "auxInfoJson FROM records LIMIT 0"))) {
        error = probe.lastError().text();
        return false;
    }
    return true;
}

bool ReadOnlyRecordStore::recordIds(QList<qint64> &ids)
{
    error.clear();
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT id FROM records ORDER BY id DESC"))) {
        error = query.lastError().text();
        return false;
    }
    // Ids are added behind whatever the caller's list already holds.
    while (query.next())
        ids.append(query.value(0).toLongLong());
    // A damaged page ends the walk early: the ids so far are not all of them.
    if (query.lastError().isValid()) {
        error = query.lastError().text();
        return false;
    }
    return true;
}

bool ReadOnlyRecordStore::recordInfo(qint64 id, RecordInfo &info)
{
    error.clear();
    QSqlQuery query(db);
    query.prepare(QStringLiteral(
        "SELECT recordStartTick, receiveTick, sent, auxInfoJson FROM records WHERE id = :id"));
    query.bindValue(QStringLiteral(":id"), id);
    if (!query.exec()) {
        error = query.lastError().text();
        return false;
    }
    if (!query.next()) {
        // No row, or a row that cannot be read.
        if (query.lastError().isValid())
            error = query.lastError().text();
        return false;
    }
    // Starts from a blank value so that nothing of a record read earlier into the same object
    // remains.
    info = RecordInfo();
    info.id = id;
    readRecordInfoColumns(query, 0, info);
    // A store of an earlier version has no patients: they stay empty.
    return PatientTables::read(db, id, info.patient, &error);
}

bool ReadOnlyRecordStore::recordBlobs(qint64 id, RecordBlobs &blobs)
{
    error.clear();
    QSqlQuery query(db);
    query.prepare(QStringLiteral("SELECT recordData, recordHdr FROM records WHERE id = :id"));
    query.bindValue(QStringLiteral(":id"), id);
    if (!query.exec()) {
        error = query.lastError().text();
        return false;
    }
    if (!query.next()) {
        // No row, or a row that cannot be read.
        if (query.lastError().isValid())
            error = query.lastError().text();
        return false;
    }
    // The caller's blobs are touched only once a row is there; a NULL column gives an empty array.
    blobs.recordData = query.value(0).toByteArray();
    blobs.recordHdr = query.value(1).toByteArray();
    return true;
}

QString defaultDatabasePath()
{
    return QDir(RecordDb::dataDirectory()).filePath(QStringLiteral("records.db"));
}
