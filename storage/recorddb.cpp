#include "recorddb.h"

#include "auxinfo.h"
#include "democopy.h"
#include "recordstatements.h"
#include "sharedconnection.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QMutexLocker>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QStringList>
#include <QThread>
#include <QVariant>

#include <algorithm>
#include <initializer_list>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

const char *const RecordDb::createTableStatement =
    "CREATE TABLE IF NOT EXISTS records (id INTEGER PRIMARY KEY AUTOINCREMENT, recordData BLOB, "
    "recordHdr BLOB, recordStartTick BIGINT, receiveTick BIGINT, sent INTEGER, auxInfoJson TEXT)";

const char *const RecordDb::createListIndexStatement =
    "CREATE INDEX IF NOT EXISTS records_list ON records (id, recordStartTick, receiveTick, sent, auxInfoJson)";

// The purge's newest receipt and its expired ids, read from the index
// instead of scanning the list's index whole at every start.
const char *const RecordDb::createReceiveIndexStatement =
    "CREATE INDEX IF NOT EXISTS records_receive ON records (receiveTick)";

const char *const RecordDb::createDigestTableStatement =
    "CREATE TABLE IF NOT EXISTS record_digests (id INTEGER PRIMARY KEY, digest BLOB NOT NULL)";

const char *const RecordDb::createDigestIndexStatement =
    "CREATE INDEX IF NOT EXISTS record_digests_digest ON record_digests (digest)";

namespace {

const qint64 msPerHour = 3600000;

// An empty text as text: a null one would be bound as NULL.
QString textValue(const QString &text)
{
    return text.isNull() ? QStringLiteral("") : text;
}

QByteArray recordDigest(const QByteArray &recordData)
{
    return QCryptographicHash::hash(recordData, QCryptographicHash::Sha256);
}

QString connectionNameForCurrentThread()
{
    return QStringLiteral("BrivaneDb_%1")
        .arg(QString::number(reinterpret_cast<quintptr>(QThread::currentThread()), 16));
}

// Steps to the one row asked for; a plain missing row logs nothing.
bool selectRow(QSqlQuery &query, const QString &statement, qint64 id, const char *failureLine)
{
    if (!runStatement(query, statement, {{":id", id}}, failureLine))
        return false;
    if (query.next())
        return true;
    if (query.lastError().isValid())
        qWarning() << failureLine << query.lastError().text();
    return false;
}

QList<qint64> selectIds(const QSqlDatabase &db, const QString &statement, Bindings bindings,
                        const char *failureLine)
{
    QList<qint64> ids;
    QSqlQuery query(db);
    if (runStatement(query, statement, bindings, failureLine)) {
        while (query.next())
            ids.append(query.value(0).toLongLong());
    }
    return ids;
}

// Records received before the cut-off (see getOldRecordIds).
const char *const oldIdsStatement = "SELECT id FROM records WHERE receiveTick < :cutoff";

// The current time, or the newest record's receive time where that is
// earlier, less the retention: a clock far ahead cannot make every record
// look old.
bool purgeCutoff(const QSqlDatabase &db, int maxAgeHours, qint64 &cutoff, const char *failureLine)
{
    qint64 reference = QDateTime::currentMSecsSinceEpoch();
    QSqlQuery newest(db);
    if (!runStatement(newest, QStringLiteral("SELECT max(receiveTick) FROM records"), {}, failureLine))
        return false;
    if (newest.next() && !newest.value(0).isNull())
        reference = std::min(reference, newest.value(0).toLongLong());
    cutoff = reference - qint64(maxAgeHours) * msPerHour;
    return true;
}

} // namespace

bool runStatement(QSqlQuery &query, const QString &statement, Bindings bindings, const char *failureLine)
{
    // PostgreSQL prepares only queries and changes of rows: a statement
    // without values (BEGIN, COMMIT, ...) goes as it is.
    bool done = false;
    if (bindings.size() == 0) {
        done = query.exec(statement);
    } else {
        query.prepare(statement);
        for (const auto &binding : bindings)
            query.bindValue(QLatin1String(binding.first), binding.second);
        done = query.exec();
    }
    if (done)
        return true;
    qWarning() << failureLine << query.lastError().text();
    SharedConnection::noteFailure(query);
    return false;
}

bool insertRecordRow(QSqlQuery &query, const char *returning, const QByteArray &recordData,
                     const QByteArray &recordHdr, int duration, qint64 recordStartTick, const QString &label,
                     const QString &deviceId)
{
    return runStatement(query,
                        QStringLiteral("INSERT INTO records (recordData, recordHdr, recordStartTick, "
                                       "receiveTick, sent, auxInfoJson) VALUES (:recordData, :recordHdr, "
                                       ":recordStartTick, :receiveTick, :sent, :auxInfoJson)")
                            + QLatin1String(returning),
                        {{":recordData", recordData},
                         {":recordHdr", recordHdr},
                         {":recordStartTick", recordStartTick},
                         {":receiveTick", QDateTime::currentMSecsSinceEpoch()},
                         {":sent", 0},
                         {":auxInfoJson", writeAuxInfoJson(deviceId, duration, label)}},
                        "RecordDb::saveRecord failed:");
}

void readRecordInfoColumns(const QSqlQuery &query, int first, RecordInfo &info)
{
    info.recordStartTick = query.value(first).toLongLong();
    info.receiveTick = query.value(first + 1).toLongLong();
    info.sent = query.value(first + 2).toInt();
    readAuxInfoJson(query.value(first + 3).toString(), info);
}

RecordDb::RecordDb(QObject *parent)
    : QObject(parent)
{
}

RecordDb::~RecordDb()
{
    closeSharedConnection();
}

QString RecordDb::dataDirectory()
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    return dir.isEmpty() ? QDir::homePath() + QStringLiteral("/.local/share/Brivane") : dir;
}

QSqlDatabase RecordDb::connectionForThread()
{
    const QString name = shared ? SharedConnection::name(sharedSerial) : connectionNameForCurrentThread();
    if (QSqlDatabase::contains(name)) {
        QSqlDatabase db = QSqlDatabase::database(name, !shared);
        if (shared) {
            // A statement failed on it last time: the server may have gone
            // and come back, which an open connection never notices.
            const bool reconnecting = SharedConnection::takeFailure() || !db.isOpen();
            if (reconnecting)
                db.close();
            if (!db.isOpen() && db.open())
                listenForChanges(db, reconnecting);
        } else if (!db.isOpen()) {
            db.open();
        }
        return db;
    }

    QSqlDatabase db = shared ? addSharedConnection(name) : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    if (!shared)
        db.setDatabaseName(dbPath);
    if (!db.open())
        qWarning() << "RecordDb: Failed to open SQLite database on thread:" << db.lastError().text();
    else if (shared)
        listenForChanges(db, false);

    // Runs on the finishing thread itself, the only one that may close it.
    QThread *thread = QThread::currentThread();
    connect(thread, &QThread::finished, thread, [name]() {
        {
            QSqlDatabase finished = QSqlDatabase::database(name, false);
            finished.close();
        }
        QSqlDatabase::removeDatabase(name);
    }, Qt::DirectConnection);
    return db;
}

namespace {

// Patients' records are the user's alone, whatever the umask: the folder and
// the store (SQLite gives its journals the store's mode), also a store made
// before. A store that is a link is left to SQLite as it always was.
void keepPrivate(const QString &dir, const QString &path)
{
    ::chmod(QFile::encodeName(dir).constData(), 0700);
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    ::fchmod(fd, 0600);
    ::close(fd);
}

} // namespace

bool RecordDb::prepareDataDirectory()
{
    const QString dir = dataDirectory();
    if (!QDir().mkpath(dir)) {
        qWarning() << "RecordDb: Failed to create data directory:" << dir;
        return false;
    }
    dbPath = QDir(dir).filePath(QStringLiteral("records.db"));
    keepPrivate(dir, dbPath);
    return true;
}

bool RecordDb::prepareDemoCopy()
{
    const QString source = DemoCopy::findSource();
    if (source.isEmpty()) {
        qWarning() << "RecordDb: Demo database file demo.db not found";
        return false;
    }
    const QString copy = DemoCopy::workingCopyPath();
    if (!DemoCopy::replaceWorkingCopy(source, copy)) {
        qWarning() << "RecordDb: Failed to copy demo database to" << copy;
        return false;
    }
    dbPath = copy;
    return true;
}

namespace {

// SQLite's result codes, primary part, as the driver reports them.
int sqliteCode(const QSqlError &error)
{
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok);
    return ok ? code & 0xff : -1;
}

constexpr int sqliteBusy = 5;
constexpr int sqliteLocked = 6;
constexpr int sqliteReadOnly = 8;
constexpr int sqliteCantOpen = 14;

} // namespace

bool RecordDb::checkColumns(const QSqlDatabase &db)
{
    QSqlQuery query(db);
    QStringList present;
    if (!query.exec(QStringLiteral("PRAGMA table_info(records)"))) {
        qWarning() << "RecordDb: Failed to open SQLite database:" << query.lastError().text();
        const int code = sqliteCode(query.lastError());
        problem = code == sqliteBusy || code == sqliteLocked ? OpenProblem::InUse : OpenProblem::Other;
        return false;
    }
    while (query.next())
        present << query.value(1).toString().toLower();
    QStringList absent;
    for (const char *column : {"id", "recordData", "recordHdr", "recordStartTick", "receiveTick", "sent",
                               "auxInfoJson"}) {
        if (!present.contains(QString::fromLatin1(column).toLower()))
            absent << QString::fromLatin1(column);
    }
    if (absent.isEmpty())
        return true;
    missing = absent.join(QStringLiteral(", "));
    problem = OpenProblem::TableUnusable;
    qWarning() << "RecordDb: the records table lacks columns:" << missing;
    return false;
}

bool RecordDb::open(bool demoMode)
{
    QMutexLocker locker(&mutex);
    this->demoMode = demoMode;
    readOnly = false;
    shared = false;
    problem = OpenProblem::Other;
    missing.clear();
    if (!(demoMode ? prepareDemoCopy() : prepareDataDirectory()))
        return false;

    QSqlDatabase db = connectionForThread();
    // Reopened even under the same name: a demonstration start has just
    // replaced the file an earlier connection may still hold.
    db.close();
    db.setDatabaseName(dbPath);
    if (!db.open()) {
        qWarning() << "RecordDb: Failed to open SQLite database:" << db.lastError().text();
        return false;
    }

    QSqlQuery query(db);
    // Large pages keep each record's overflow chain a few pages long; SQLite
    // applies this only to a store that is still empty.
    query.exec(QStringLiteral("PRAGMA page_size=65536"));
    if (!query.exec(QString::fromLatin1(createTableStatement))) {
        qWarning() << "RecordDb: Failed to create table:" << query.lastError().text();
        if (const int code = sqliteCode(query.lastError()); code == sqliteBusy || code == sqliteLocked)
            problem = OpenProblem::InUse;
        return false;
    }
    // A table every query of the list would fail on must not pass for an
    // empty store.
    if (!checkColumns(db))
        return false;
    // The demonstration copy is never written; its source carries the index
    // (and, when it was made by this version, the patient tables).
    patientTables = PatientTables::exists(db);
    if (demoMode) {
        problem = OpenProblem::None;
        return true;
    }
    query.exec(QString::fromLatin1(createListIndexStatement));
    query.exec(QString::fromLatin1(createReceiveIndexStatement));
    // A store another process keeps locked for writing would take no
    // download and no purge; after the driver's few seconds of waiting that
    // is a failure to open, not a program that looks fine and loses records.
    // A store that cannot be written (a read-only file system, a file or
    // folder the user may not write) opens for viewing and says so: the
    // trial write is rolled back, so the file stays as it was.
    QSqlError error;
    QSqlQuery version(db);
    if (!query.exec(QStringLiteral("BEGIN IMMEDIATE")) || !version.exec(QStringLiteral("PRAGMA user_version"))
        || !version.next()
        || !query.exec(QStringLiteral("PRAGMA user_version = %1").arg(version.value(0).toLongLong())))
        error = query.lastError().isValid() ? query.lastError() : version.lastError();
    version.finish();
    QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
    if (error.isValid()) {
        const int code = sqliteCode(error);
        if (code == sqliteReadOnly || code == sqliteCantOpen) {
            qWarning() << "RecordDb: the store is read-only, records can be viewed only:" << dbPath
                       << error.text();
            readOnly = true;
            problem = OpenProblem::None;
            return true;
        }
        qWarning() << "RecordDb: Failed to open SQLite database:" << error.text();
        if (code == sqliteBusy || code == sqliteLocked)
            problem = OpenProblem::InUse;
        return false;
    }
    // Without them saving fails and no monitor is erased; viewing works.
    if (!query.exec(QString::fromLatin1(createDigestTableStatement))
        || !query.exec(QString::fromLatin1(createDigestIndexStatement)))
        qWarning() << "RecordDb: Failed to create table:" << query.lastError().text();
    // Without them records carry no patient; everything else works.
    if (!query.exec(QString::fromLatin1(PatientTables::createPatientTableStatement))
        || !query.exec(QString::fromLatin1(PatientTables::createHistoryTableStatement))
        || !query.exec(QString::fromLatin1(PatientTables::createHistoryIndexStatement)))
        qWarning() << "RecordDb: Failed to create table:" << query.lastError().text();
    patientTables = PatientTables::exists(db);
    problem = OpenProblem::None;
    return true;
}

int RecordDb::insertRecord(QSqlDatabase &db, const QByteArray &recordData, const QByteArray &recordHdr, int duration,
                 qint64 recordStartTick, const QString &label, const QString &deviceId)
{
    db.transaction();
    const qint64 lastId = lastIssuedId(db, "RecordDb::saveRecord failed:");
    if (lastId < 0) {
        db.rollback();
        return 0;
    }
    if (lastId >= highestNewId) {
        db.rollback();
        qWarning() << "RecordDb::saveRecord refused: the store's record ids are used up to" << highestNewId;
        return 0;
    }
    QSqlQuery query(db);
    if (!insertRecordRow(query, "", recordData, recordHdr, duration, recordStartTick, label, deviceId)) {
        db.rollback();
        return 0;
    }
    const int id = int(query.lastInsertId().toLongLong());
    QSqlQuery digest(db);
    if (id <= 0
        || !runStatement(digest,
                         QStringLiteral("INSERT INTO record_digests (id, digest) VALUES (:id, :digest)"),
                         {{":id", id}, {":digest", recordDigest(recordData)}}, "RecordDb::saveRecord failed:")
        || !db.commit()) {
        if (db.lastError().isValid())
            qWarning() << "RecordDb::saveRecord failed:" << db.lastError().text();
        db.rollback();
        return 0;
    }
    return id;
}

bool RecordDb::idsExhausted()
{
    QMutexLocker locker(&mutex);
    const QSqlDatabase db = connectionForThread();
    return db.isOpen() && lastIssuedId(db, "RecordDb::idsExhausted failed:") >= highestNewId;
}

int RecordDb::saveRecord(const QByteArray &recordData, const QByteArray &recordHdr, int duration,
                         qint64 recordStartTick, const QString &label, const QString &deviceId)
{
    QMutexLocker locker(&mutex);
    if (demoMode)
        return -1;
    if (readOnly) {
        qWarning() << "RecordDb::saveRecord refused: the store is read-only";
        return 0;
    }
    QSqlDatabase db = connectionForThread();
    const int id = !db.isOpen() ? 0
                   : shared     ? insertSharedRecord(db, recordData, recordHdr, duration, recordStartTick, label, deviceId)
                                : insertRecord(db, recordData, recordHdr, duration, recordStartTick, label, deviceId);
    // SQLite keeps a connection that met a read-only store read-only for
    // good; opened anew at the next attempt, it writes once the store can be
    // written again.
    if (id <= 0)
        db.close();
    return id;
}

RecordInfo RecordDb::getRecordInfo(qint64 id)
{
    QMutexLocker locker(&mutex);
    RecordInfo info;
    info.id = id;
    const QSqlDatabase db = connectionForThread();
    if (!db.isOpen())
        return info;

    QSqlQuery query(db);
    if (selectRow(query,
                  QStringLiteral("SELECT recordStartTick, receiveTick, sent, auxInfoJson FROM records "
                                 "WHERE id = :id"),
                  id, "RecordDb::getRecordInfo failed:")) {
        readRecordInfoColumns(query, 0, info);
        QString error;
        if (patientTables && !PatientTables::read(db, id, info.patient, &error))
            qWarning() << "RecordDb::getRecordInfo failed:" << error;
    }
    return info;
}

QVector<RecordInfo> RecordDb::getRecordInfos(qint64 idBefore, int maxAmount)
{
    QMutexLocker locker(&mutex);
    QVector<RecordInfo> infos;
    const QSqlDatabase db = connectionForThread();
    if (!db.isOpen())
        return infos;

    QSqlQuery query(db);
    // Each row is read once, in order: no need for the driver's row cache.
    query.setForwardOnly(true);
    // As in getRecordIds, a negative amount asks for none.
    // The records' columns come from the list index; the patients join by id.
    const QString statement =
        patientTables
            ? QStringLiteral("SELECT r.id, r.recordStartTick, r.receiveTick, r.sent, r.auxInfoJson, "
                             "p.patientName, p.hospitalNumber, p.note FROM records r "
                             "LEFT JOIN record_patients p ON p.id = r.id "
                             "WHERE r.id < :idBefore ORDER BY r.id DESC LIMIT :maxAmount")
            : QStringLiteral("SELECT id, recordStartTick, receiveTick, sent, auxInfoJson FROM records "
                             "WHERE id < :idBefore ORDER BY id DESC LIMIT :maxAmount");
    if (!runStatement(query, statement, {{":idBefore", idBefore}, {":maxAmount", std::max(0, maxAmount)}},
                      "RecordDb::getRecordInfos failed:"))
        return infos;
    while (query.next()) {
        RecordInfo info;
        info.id = query.value(0).toLongLong();
        readRecordInfoColumns(query, 1, info);
        if (patientTables) {
            info.patient.name = query.value(5).toString();
            info.patient.hospitalNumber = query.value(6).toString();
            info.patient.note = query.value(7).toString();
        }
        infos.append(info);
    }
    // A row that cannot be stepped to ends the list there.
    if (query.lastError().isValid())
        qWarning() << "RecordDb::getRecordInfos failed:" << query.lastError().text();
    return infos;
}

qint64 RecordDb::countRecords(qint64 idBefore)
{
    QMutexLocker locker(&mutex);
    const QSqlDatabase db = connectionForThread();
    if (!db.isOpen())
        return -1;
    // Through the list index first; a damaged index is passed by for the
    // table itself, whose leaves give the count without the blobs.
    for (const char *from : {"records", "records NOT INDEXED"}) {
        QSqlQuery query(db);
        if (runStatement(query, QStringLiteral("SELECT count(*) FROM %1 WHERE id < :idBefore").arg(QLatin1String(from)),
                         {{":idBefore", idBefore}}, "RecordDb::countRecords failed:")
            && query.next())
            return query.value(0).toLongLong();
    }
    return -1;
}

RecordBlobs RecordDb::getRecordData(qint64 id)
{
    QMutexLocker locker(&mutex);
    RecordBlobs blobs;
    const QSqlDatabase db = connectionForThread();
    if (!db.isOpen())
        return blobs;

    QSqlQuery query(db);
    if (selectRow(query, QStringLiteral("SELECT recordData, recordHdr FROM records WHERE id = :id"), id,
                  "RecordDb::getRecordData failed:")) {
        blobs.recordData = query.value(0).toByteArray();
        blobs.recordHdr = query.value(1).toByteArray();
    }
    return blobs;
}

StoredRecord RecordDb::getRecord(qint64 id)
{
    return {getRecordInfo(id), getRecordData(id)};
}

qint64 RecordDb::findRecord(const QByteArray &recordData, const QByteArray &recordHdr, const QString &deviceId)
{
    QMutexLocker locker(&mutex);
    if (demoMode)
        return 0;
    const QSqlDatabase db = connectionForThread();
    if (!db.isOpen())
        return 0;

    // Rows below the first one with a digest were stored before digests
    // were kept; only those are compared by length.
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!runStatement(query,
                      QStringLiteral("SELECT r.id, r.recordData, r.auxInfoJson, r.recordHdr FROM record_digests d "
                                     "JOIN records r ON r.id = d.id WHERE d.digest = :digest "
                                     "UNION ALL SELECT id, recordData, auxInfoJson, recordHdr FROM records "
                                     "WHERE id < (SELECT coalesce(min(id), 9223372036854775807) FROM record_digests) "
                                     "AND length(recordData) = :size"),
                      {{":digest", recordDigest(recordData)}, {":size", recordData.size()}},
                      "RecordDb::findRecord failed:"))
        return 0;
    while (query.next()) {
        RecordInfo info;
        readAuxInfoJson(query.value(2).toString(), info);
        if (info.deviceId == deviceId && query.value(1).toByteArray() == recordData
            && query.value(3).toByteArray() == recordHdr)
            return query.value(0).toLongLong();
    }
    return 0;
}

bool RecordDb::deleteRecord(qint64 id)
{
    QMutexLocker locker(&mutex);
    if (demoMode || readOnly)
        return false;
    QSqlDatabase db = connectionForThread();
    if (!db.isOpen())
        return false;
    // The record goes with its digest and its patient, or nothing goes.
    db.transaction();
    QSqlQuery query(db);
    bool done = runStatement(query, QStringLiteral("DELETE FROM records WHERE id = :id"), {{":id", id}},
                             "RecordDb::deleteRecord failed:")
                && runStatement(query, QStringLiteral("DELETE FROM record_digests WHERE id = :id"), {{":id", id}},
                                "RecordDb::deleteRecord failed:");
    if (done && patientTables)
        done = runStatement(query, QStringLiteral("DELETE FROM record_patients WHERE id = :id"), {{":id", id}},
                            "RecordDb::deleteRecord failed:");
    if (!done || !db.commit()) {
        if (done)
            qWarning() << "RecordDb::deleteRecord failed:" << db.lastError().text();
        db.rollback();
        return false;
    }
    return true;
}

PatientInfo RecordDb::getPatient(qint64 id)
{
    QMutexLocker locker(&mutex);
    PatientInfo patient;
    const QSqlDatabase db = connectionForThread();
    if (!db.isOpen() || !patientTables)
        return patient;
    QString error;
    if (!PatientTables::read(db, id, patient, &error))
        qWarning() << "RecordDb::getPatient failed:" << error;
    return patient;
}

bool RecordDb::setPatient(qint64 id, const PatientInfo &patient, const QString &osUser)
{
    QMutexLocker locker(&mutex);
    if (demoMode || readOnly || !patientTables)
        return false;
    QSqlDatabase db = connectionForThread();
    if (!db.isOpen())
        return false;

    QSqlQuery query(db);
    if (!selectRow(query, QStringLiteral("SELECT id FROM records WHERE id = :id"), id,
                   "RecordDb::setPatient failed:"))
        return false;
    PatientInfo before;
    QString error;
    if (!PatientTables::read(db, id, before, &error)) {
        qWarning() << "RecordDb::setPatient failed:" << error;
        return false;
    }
    const struct
    {
        const char *field;
        QString oldValue;
        QString newValue;
    } fields[] = {{"name", before.name, patient.name},
                  {"hospitalNumber", before.hospitalNumber, patient.hospitalNumber},
                  {"note", before.note, patient.note}};
    QStringList changed;
    for (const auto &f : fields) {
        if (f.oldValue != f.newValue)
            changed << QLatin1String(f.field);
    }
    if (changed.isEmpty())
        return true;

    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    db.transaction();
    bool done = runStatement(query,
                             QStringLiteral("%1 INTO record_patients (id, patientName, hospitalNumber, "
                                            "note) VALUES (:id, :name, :number, :note)%2")
                                 .arg(QLatin1String(shared ? "INSERT" : "INSERT OR REPLACE"),
                                      QLatin1String(shared ? SharedConnection::patientUpsertClause : "")),
                             {{":id", id}, {":name", textValue(patient.name)},
                              {":number", textValue(patient.hospitalNumber)}, {":note", textValue(patient.note)}},
                             "RecordDb::setPatient failed:");
    for (const auto &f : fields) {
        if (!done || f.oldValue == f.newValue)
            continue;
        done = runStatement(query,
                            QStringLiteral("INSERT INTO record_patient_history (recordId, field, oldValue, newValue, "
                                           "osUser, changedTick) VALUES (:id, :field, :old, :new, :user, :tick)"),
                            {{":id", id}, {":field", QLatin1String(f.field)}, {":old", textValue(f.oldValue)},
                             {":new", textValue(f.newValue)}, {":user", textValue(osUser)}, {":tick", now}},
                            "RecordDb::setPatient failed:");
    }
    if (!done || !db.commit()) {
        if (done)
            qWarning() << "RecordDb::setPatient failed:" << db.lastError().text();
        db.rollback();
        return false;
    }
    // The values stay in the history table; the log names what changed.
    qInfo() << "RecordDb: patient data changed: record" << id << "fields" << changed.join(QLatin1Char(','))
            << "user" << osUser;
    return true;
}

QVector<PatientChange> RecordDb::getPatientHistory(qint64 id)
{
    QMutexLocker locker(&mutex);
    QVector<PatientChange> changes;
    const QSqlDatabase db = connectionForThread();
    if (!db.isOpen() || !patientTables)
        return changes;
    QSqlQuery query(db);
    if (!runStatement(query,
                      QStringLiteral("SELECT field, oldValue, newValue, osUser, changedTick FROM record_patient_history "
                                     "WHERE recordId = :id ORDER BY historyId"),
                      {{":id", id}}, "RecordDb::getPatientHistory failed:"))
        return changes;
    while (query.next()) {
        PatientChange change;
        change.recordId = id;
        change.field = query.value(0).toString();
        change.oldValue = query.value(1).toString();
        change.newValue = query.value(2).toString();
        change.osUser = query.value(3).toString();
        change.changedTick = query.value(4).toLongLong();
        changes.append(change);
    }
    return changes;
}

void RecordDb::clear()
{
    QMutexLocker locker(&mutex);
    if (demoMode || readOnly || shared)
        return;
    const QSqlDatabase db = connectionForThread();
    if (!db.isOpen())
        return;
    QSqlQuery query(db);
    if (runStatement(query, QStringLiteral("DELETE FROM records"), {}, "RecordDb::clear failed:") && patientTables)
        runStatement(query, QStringLiteral("DELETE FROM record_patients"), {}, "RecordDb::clear failed:");
}

QList<qint64> RecordDb::getRecordIds(qint64 idBefore, int maxAmount)
{
    QMutexLocker locker(&mutex);
    const QSqlDatabase db = connectionForThread();
    if (!db.isOpen())
        return {};
    // SQLite reads a negative limit as "no limit"; at most a negative amount is none.
    return selectIds(db,
                     QStringLiteral("SELECT id FROM records WHERE id < :idBefore ORDER BY id DESC "
                                    "LIMIT :maxAmount"),
                     {{":idBefore", idBefore}, {":maxAmount", std::max(0, maxAmount)}},
                     "RecordDb::getRecordIds failed:");
}

QList<qint64> RecordDb::getOldRecordIds(int maxAgeHours)
{
    QMutexLocker locker(&mutex);
    const QSqlDatabase db = connectionForThread();
    if (!db.isOpen())
        return {};
    qint64 cutoff = 0;
    if (!purgeCutoff(db, maxAgeHours, cutoff, "RecordDb::getOldRecordIds failed:"))
        return {};
    return selectIds(db, QString::fromLatin1(oldIdsStatement), {{":cutoff", cutoff}},
                     "RecordDb::getOldRecordIds failed:");
}

QList<qint64> RecordDb::deleteOldRecords(int maxAgeHours)
{
    QMutexLocker locker(&mutex);
    if (demoMode || readOnly || shared)
        return {};
    QSqlDatabase db = connectionForThread();
    if (!db.isOpen())
        return {};
    // One transaction: a store that is busy costs one wait, not one per
    // record, and the purge happens whole or not at all. The expired ids
    // come from the list index, which holds receiveTick: a scan of the table
    // itself reads every record's blobs to reach the column stored behind
    // them, the whole store at every start. The ids are read inside the
    // transaction, so they are exactly the rows deleted.
    QSqlQuery begin(db);
    if (!runStatement(begin, QStringLiteral("BEGIN IMMEDIATE"), {}, "RecordDb::deleteOldRecords failed:"))
        return {};
    qint64 cutoff = 0;
    if (!purgeCutoff(db, maxAgeHours, cutoff, "RecordDb::deleteOldRecords failed:")) {
        QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
        return {};
    }
    const Bindings bindings = {{":cutoff", cutoff}};
    QList<qint64> ids = selectIds(db, QString::fromLatin1(oldIdsStatement), bindings,
                                  "RecordDb::deleteOldRecords failed:");
    QSqlQuery query(db);
    // The expired records' patients go with them, found the same way (a
    // look-up of every patient in the table would read the blobs' pages).
    QSqlQuery patients(db);
    if (ids.isEmpty()
        || (patientTables
            && !runStatement(patients,
                             QStringLiteral("DELETE FROM record_patients WHERE id IN (%1)")
                                 .arg(QLatin1String(oldIdsStatement)),
                             bindings, "RecordDb::deleteOldRecords failed:"))
        || !runStatement(query,
                         QStringLiteral("DELETE FROM records WHERE id IN (%1)").arg(QLatin1String(oldIdsStatement)),
                         bindings, "RecordDb::deleteOldRecords failed:")
        || query.numRowsAffected() != ids.size()) {
        if (!ids.isEmpty() && query.lastError().type() == QSqlError::NoError)
            qWarning() << "RecordDb::deleteOldRecords failed:" << "rows changed during the purge";
        QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
        return {};
    }
    QSqlQuery commit(db);
    if (!runStatement(commit, QStringLiteral("COMMIT"), {}, "RecordDb::deleteOldRecords failed:")) {
        QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
        return {};
    }
    return ids;
}

qint64 RecordDb::lastIssuedId(const QSqlDatabase &db, const char *failureLine)
{
    // AUTOINCREMENT never goes below the highest id ever issued, which
    // sqlite_sequence keeps; a row put in by hand may stand above it.
    QSqlQuery query(db);
    if (!runStatement(query,
                      SharedConnection::isShared(db)
                          ? QString::fromLatin1(SharedConnection::lastIssuedIdStatement)
                          : QStringLiteral("SELECT max(coalesce((SELECT max(seq) FROM sqlite_sequence WHERE name = "
                                           "'records'), 0), coalesce((SELECT max(id) FROM records), 0))"),
                      {}, failureLine))
        return -1;
    return query.next() ? query.value(0).toLongLong() : -1;
}
