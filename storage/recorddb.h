#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QSqlDatabase>
#include <QString>
#include <QVector>

#include "patientrecord.h"

struct RecordInfo
{
    int id = 0;
    qint64 receiveTick = 0;
    qint64 recordStartTick = 0;
    QString label;
    QString deviceId;
    int duration = 0;
    int sent = 0;
    // From the patient tables beside records; empty where they are missing.
    PatientInfo patient;
};

class QSqlQuery;

// The columns recordStartTick, receiveTick, sent and auxInfoJson, selected
// in that order from the query's column `first` on, into info; every reader
// of the records table uses it.
void readRecordInfoColumns(const QSqlQuery &query, int first, RecordInfo &info);

struct RecordBlobs
{
    QByteArray recordData;
    QByteArray recordHdr;
};

// The local store of downloaded records: one SQLite table, one connection per
// calling thread, one mutex around every operation. In a demonstration run
// it works on a private copy of the demonstration database and refuses writes.
class RecordDb : public QObject
{
    Q_OBJECT
public:
    // The table, created at every open; tools that build databases for the
    // program use the same text.
    static const char *const createTableStatement;
    // The record list reads each record's times and names, which a row
    // keeps after its blobs; from this index it reads them without walking
    // the blobs' overflow pages. Made at every normal open (a store made
    // before it gets it then) and by the tools; a store without it lists
    // the same records, only slower.
    static const char *const createListIndexStatement;
    // Each record's data digest, in a table of its own beside records, so
    // that table stays exactly as every reader knows it. Written with each
    // new row in the same transaction; made at every normal open.
    static const char *const createDigestTableStatement;
    static const char *const createDigestIndexStatement;

    explicit RecordDb(QObject *parent = nullptr);

    // Where records.db lives in a normal run.
    static QString dataDirectory();

    bool open(bool demoMode);
    bool isDemoMode() const { return demoMode; }
    QString databasePath() const { return dbPath; }

    int saveRecord(const QByteArray &recordData, const QByteArray &recordHdr, int duration,
                   qint64 recordStartTick, const QString &label, const QString &deviceId);
    RecordInfo getRecordInfo(int id);
    // The RecordInfo of every id that getRecordIds(idBefore, maxAmount)
    // gives, in the same order, read in one statement: one page of the
    // record list, or the whole store for its search.
    QVector<RecordInfo> getRecordInfos(int idBefore, int maxAmount);
    RecordBlobs getRecordData(int id);
    // A stored record whose record data and analysis header equal these byte
    // for byte and whose device id is deviceId: found through the digests of
    // the record data kept beside the table, and among rows stored before
    // digests were kept by their length; 0 when there is none, and always in
    // a demonstration run.
    int findRecord(const QByteArray &recordData, const QByteArray &recordHdr, const QString &deviceId);
    // Removes the record with its digest and patient (the patient's history
    // stays); false when it was refused (demonstration run) or failed.
    bool deleteRecord(int id);
    void clear();
    // How many records the store holds; -1 when it cannot tell.
    int recordCount();

    // The patient of a record: empty for a record nobody has named yet.
    PatientInfo getPatient(int id);
    // Stores the patient of a record that exists, with one history row per
    // changed field (osUser, now, old and new value) and a log line, all in
    // one transaction. False in a demonstration run, for a missing record
    // and on a failure; true (and nothing written) when nothing changed.
    bool setPatient(int id, const PatientInfo &patient, const QString &osUser);
    // Every change of the record's patient, oldest first.
    QVector<PatientChange> getPatientHistory(int id);
    QList<int> getRecordIds(int idBefore, int maxAmount);
    QList<int> getOldRecordIds(int maxAgeHours);
    void deleteOldRecords(int maxAgeHours);

private:
    QSqlDatabase connectionForThread();
    bool prepareDataDirectory();
    bool prepareDemoCopy();

    bool demoMode = false;
    // The store has the patient tables (not so a demonstration copy made
    // from an older demonstration database).
    bool patientTables = false;
    QString dbPath;
    QMutex mutex;
};
