#pragma once

#include "recorddb.h"
#include "storelocation.h"

#include <QList>
#include <QSqlDatabase>
#include <QString>

// The records table of a database file opened strictly read-only: nothing
// is created, copied or written, not even a journal.
class ReadOnlyRecordStore
{
public:
    ReadOnlyRecordStore();
    ~ReadOnlyRecordStore();
    ReadOnlyRecordStore(const ReadOnlyRecordStore &) = delete;
    ReadOnlyRecordStore &operator=(const ReadOnlyRecordStore &) = delete;

    // False, with the reason in errorText(), when the file is missing, not a
    // database or has no records table.
    // A "postgresql://" path is the ward's shared store, read in a session
    // the server keeps read-only.
    bool open(const QString &path);
    QString errorText() const { return error; }

    // Every id, newest first; false on a failed query or when the table
    // cannot be read to its end (ids then holds those read before).
    bool recordIds(QList<qint64> &ids);
    // False when no such record exists or it cannot be read (errorText()
    // set, and cleared by every call, only for the latter). The patient
    // comes along, empty in a store without patients.
    bool recordInfo(qint64 id, RecordInfo &info);
    bool recordBlobs(qint64 id, RecordBlobs &blobs);

private:
    bool openShared(const StoreLocation &location);

    QSqlDatabase db;
    QString connectionName;
    QString error;
};

// records.db in the user's data folder, as the program uses it.
QString defaultDatabasePath();
