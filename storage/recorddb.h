#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QSqlDatabase>
#include <QString>
#include <QVector>

#include "patientrecord.h"
#include "storedrecord.h"
#include "storelocation.h"

class QThread;

class QSqlQuery;

// The columns recordStartTick, receiveTick, sent and auxInfoJson, selected
// in that order from the query's column `first` on, into info; every reader
// of the records table uses it.
void readRecordInfoColumns(const QSqlQuery &query, int first, RecordInfo &info);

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
    static const char *const createReceiveIndexStatement;
    // Each record's data digest, in a table of its own beside records, so
    // that table stays exactly as every reader knows it. Written with each
    // new row in the same transaction; made at every normal open.
    static const char *const createDigestTableStatement;
    static const char *const createDigestIndexStatement;

    explicit RecordDb(QObject *parent = nullptr);
    // Closes a shared store's connection of the thread that opened it.
    ~RecordDb() override;

    // Where records.db lives in a normal run.
    static QString dataDirectory();

    bool open(bool demoMode);
    bool isDemoMode() const { return demoMode; }
    // A ward's shared PostgreSQL store instead of the SQLite file: the
    // tables are made or upgraded, a newer schema refused (openProblem).
    // The calling thread's connection also listens for other workstations'
    // changes (storeChanged).
    bool openShared(const StoreLocation &location);
    // Deletion belongs to the ward's administrator there: no purge, no
    // clearing; one record may still be deleted.
    bool isShared() const { return shared; }
    // The schema version a refused shared store has.
    int sharedSchemaVersion() const { return schemaVersion; }
    // Asks the server whether the calling thread's connection still stands
    // and connects anew when it does not; false while the server cannot be
    // reached. The SQLite file is always there: true.
    bool checkConnection();

    // Why the last open failed, for the message the user gets.
    enum class OpenProblem {
        None,
        Other,
        // Another program holds the store locked.
        InUse,
        // The records table lacks columns every reader needs.
        TableUnusable,
        // The shared store's server cannot be reached (or refused us).
        Unreachable,
        // The shared store was made by a newer program.
        SchemaNewer,
    };
    OpenProblem openProblem() const { return problem; }
    // For TableUnusable: the missing columns, comma separated.
    QString missingColumns() const { return missing; }
    // A normal store SQLite can only read (a read-only file system, a file
    // the user may not write): listing and viewing work, every write is
    // refused. Fixed by open.
    bool isReadOnly() const { return readOnly; }
    QString databasePath() const { return dbPath; }

    // The highest id a new record may take: a downloaded record's id goes
    // to the Bluetooth manager as an int. A store whose ids have reached it
    // takes no more records, refused before anything is stored.
    static constexpr qint64 highestNewId = 2147483647;

    // A new record is refused (0, nothing stored) in a store whose ids have
    // reached highestNewId.
    int saveRecord(const QByteArray &recordData, const QByteArray &recordHdr, int duration,
                   qint64 recordStartTick, const QString &label, const QString &deviceId);
    // The ids of this store have reached highestNewId: saveRecord refuses.
    bool idsExhausted();
    RecordInfo getRecordInfo(qint64 id);
    // The RecordInfo of every id that getRecordIds(idBefore, maxAmount)
    // gives, in the same order, read in one statement: one page of the
    // record list, or the whole store for its search.
    QVector<RecordInfo> getRecordInfos(qint64 idBefore, int maxAmount);
    // How many records have ids below idBefore; -1 when they cannot be
    // counted. The list compares it with what it could read.
    qint64 countRecords(qint64 idBefore);
    RecordBlobs getRecordData(qint64 id);
    // The record whole, for its page and its exports: getRecordInfo and
    // getRecordData of id.
    StoredRecord getRecord(qint64 id);
    // A stored record whose record data and analysis header equal these byte
    // for byte and whose device id is deviceId: found through the digests of
    // the record data kept beside the table, and among rows stored before
    // digests were kept by their length; 0 when there is none, and always in
    // a demonstration run.
    qint64 findRecord(const QByteArray &recordData, const QByteArray &recordHdr, const QString &deviceId);
    // Removes the record with its digest and patient (the patient's history
    // stays); false when it was refused (demonstration run, read-only store)
    // or failed.
    bool deleteRecord(qint64 id);
    void clear();

    // The patient of a record: empty for a record nobody has named yet.
    PatientInfo getPatient(qint64 id);
    // Stores the patient of a record that exists, with one history row per
    // changed field (osUser, now, old and new value) and a log line, all in
    // one transaction. False in a demonstration run, on a read-only store,
    // for a missing record and on a failure; true (and nothing written)
    // when nothing changed.
    bool setPatient(qint64 id, const PatientInfo &patient, const QString &osUser);
    // Every change of the record's patient, oldest first.
    QVector<PatientChange> getPatientHistory(qint64 id);
    QList<qint64> getRecordIds(qint64 idBefore, int maxAmount);
    // Records received more than maxAgeHours before the purge's reference
    // time: the current time, or the newest record's receive time where
    // that is earlier. A clock set far ahead therefore never makes every
    // record look old: a record goes only when it is older than the
    // retention before the newest record too.
    QList<qint64> getOldRecordIds(int maxAgeHours);
    // Removes the records getOldRecordIds gives, with their patients, in
    // one transaction, and returns their ids (empty when nothing went).
    QList<qint64> deleteOldRecords(int maxAgeHours);

signals:
    // Records or patients of a shared store changed (another workstation's
    // download, edit or deletion), or its connection came back: lists
    // should read again.
    void storeChanged();

private:
    QSqlDatabase connectionForThread();
    // A connection of the shared store for the calling thread, not yet open.
    QSqlDatabase addSharedConnection(const QString &name);
    void closeSharedConnection();
    // Opened (again): the listening thread subscribes to the changes.
    void listenForChanges(QSqlDatabase &db, bool reconnected);
    // saveRecord's step on a shared store: the same record stored by
    // another workstation gives that record's id, one row either way.
    static int insertSharedRecord(QSqlDatabase &db, const QByteArray &recordData, const QByteArray &recordHdr,
                                  int duration, qint64 recordStartTick, const QString &label,
                                  const QString &deviceId);
    // The highest id the table has issued, 0 when none; -1, logged with
    // failureLine, when it cannot be read.
    static qint64 lastIssuedId(const QSqlDatabase &db, const char *failureLine);
    // The row and its digest, stored together or not at all; the new id, or 0.
    static int insertRecord(QSqlDatabase &db, const QByteArray &recordData, const QByteArray &recordHdr,
                            int duration, qint64 recordStartTick, const QString &label, const QString &deviceId);
    bool prepareDataDirectory();
    bool prepareDemoCopy();

    bool checkColumns(const QSqlDatabase &db);

    bool demoMode = false;
    // The store has the patient tables (not so a demonstration copy made
    // from an older demonstration database).
    bool patientTables = false;
    bool readOnly = false;
    OpenProblem problem = OpenProblem::None;
    QString missing;
    QString dbPath;
    bool shared = false;
    StoreLocation location;
    int schemaVersion = 0;
    // Names this open's connections; 0 before a shared open.
    int sharedSerial = 0;
    QThread *listeningThread = nullptr;
    QMutex mutex;
};
