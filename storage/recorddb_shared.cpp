// The record store's operations that differ on a ward's shared PostgreSQL
// store: opening, connecting anew after a drop, listening for other
// workstations' changes, and storing under the duplicate guard.
#include "recorddb.h"

#include "recordstatements.h"
#include "sharedconnection.h"
#include "sharedschema.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QMetaObject>
#include <QMutexLocker>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QVariant>

#include <atomic>

namespace SharedConnection {

namespace {
thread_local bool failureNoted = false;
}

// A sequence that has issued nothing reports last_value 1 with is_called false, so the CASE turns
// that into 0. The larger of the two sources counts: with the sequence at 12 and the newest rows
// deleted down to id 9 the answer is 12, while rows inserted with explicit ids above the sequence
// are covered by max(id).
const char *const lastIssuedIdStatement =
    "SELECT greatest((SELECT CASE WHEN is_called THEN last_value ELSE 0 END FROM records_id_seq), "
    "(SELECT coalesce(max(id), 0) FROM records))";

// Here excluded is the row the INSERT proposed, so a second save for the same id overwrites all
// three fields instead of failing on the primary key.
const char *const patientUpsertClause =
    " ON CONFLICT (id) DO UPDATE SET patientName = excluded.patientName, "
    "hospitalNumber = excluded.hospitalNumber, note = excluded.note";

// Counts from 1, which leaves 0 free to mean that a store has no shared connection. The counter is
// atomic because stores may be opened on different threads.
int newStoreSerial()
{
    static std::atomic<int> serial{0};
    return ++serial;
}

// Joins the store's serial and the calling thread's address in hex: serial 3 on a thread object at
// 0x5a10 gives BrivaneShared_3_5a10. The result depends on the caller, so a thread can only name
// its own connection.
QString name(int storeSerial)
{
    return QStringLiteral("BrivaneShared_%1_%2")
        .arg(storeSerial)
        .arg(QString::number(reinterpret_cast<quintptr>(QThread::currentThread()), 16));
}

bool isShared(const QSqlDatabase &db)
{
    return db.driver() && db.driver()->dbmsType() == QSqlDriver::PostgreSQL;
}

// The flag is per thread, like the connections, so it needs no lock and one thread's failure
// leaves the others' connections alone. Failures on an SQLite connection do not set it.
void noteFailure(const QSqlQuery &query)
{
    if (query.driver() && query.driver()->dbmsType() == QSqlDriver::PostgreSQL)
        failureNoted = true;
}

bool takeFailure()
{
    // Reading clears the flag, so one noted failure asks for one fresh connect and not for one at
    // every later operation.
    const bool noted = failureNoted;
    failureNoted = false;
    return noted;
}

} // namespace SharedConnection


QSqlDatabase RecordDb::addSharedConnection(const QString &name)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
    // This local hides the member of the same name, so a bad address is only logged here and the
    // member keeps the reason its caller set.
    QString problem;
    if (!location.configure(db, &problem))
        qWarning() << "RecordDb: the shared store's address cannot be used:" << problem;
    // Without it libpq waits for an unreachable server as long as the
    // operating system lets it; the window would hang that long.
    if (!location.url.contains(QLatin1String("connect_timeout")))
        db.setConnectOptions(db.connectOptions()
                             + QLatin1String(db.connectOptions().isEmpty() ? "" : ";")
                             + QStringLiteral("connect_timeout='10'"));
    return db;
}

// Called after a connect, with reconnected false from openShared. The log line comes before the
// thread check, so a worker's reconnect is logged too, although only the listening thread goes on
// to subscribe.
void RecordDb::listenForChanges(QSqlDatabase &db, bool reconnected)
{
    if (reconnected)
        qInfo().noquote() << "RecordDb: connected to the shared store again:" << location.displayName();
    if (QThread::currentThread() != listeningThread)
        return;
    QSqlDriver *driver = db.driver();
    // The driver object lives as long as the connection's name; connected
    // once, subscribed at every connect (a reconnect forgets the LISTEN).
    if (!driver->property("brivaneListening").toBool()) {
        driver->setProperty("brivaneListening", true);
        connect(driver,
                QOverload<const QString &, QSqlDriver::NotificationSource, const QVariant &>::of(
                    &QSqlDriver::notification),
                this, [this](const QString &, QSqlDriver::NotificationSource, const QVariant &) {
                    // The payload, a table name, is ignored: a change to either watched table asks
                    // for the same fresh read.
                    emit storeChanged();
                });
    }
    // A failed subscription is only logged, since the store can still be read and written; what is
    // lost is word of other workstations' changes.
    if (!driver->subscribeToNotification(QString::fromLatin1(SharedSchema::notifyChannel)))
        qWarning() << "RecordDb: cannot listen for other workstations' changes:" << driver->lastError().text();
    // What changed while we were away was announced to nobody; the call
    // holding the store's lock must end before anyone reads again.
    if (reconnected)
        QMetaObject::invokeMethod(this, &RecordDb::storeChanged, Qt::QueuedConnection);
}

bool RecordDb::openShared(const StoreLocation &where)
{
    QMutexLocker locker(&mutex);
    demoMode = false;
    readOnly = false;
    shared = true;
    location = where;
    schemaVersion = 0;
    // Set before anything can fail, so that each early return leaves a reason; the branches below
    // replace it where they know a better one.
    problem = OpenProblem::Other;
    missing.clear();
    dbPath = where.displayName();
    // Must be set before listenForChanges, which compares the calling thread with it.
    listeningThread = QThread::currentThread();
    // A name of its own at every open: connections of an earlier open (or
    // of an earlier store) never serve this one.
    closeSharedConnection();
    sharedSerial = SharedConnection::newStoreSerial();
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL"))) {
        qWarning() << "RecordDb: the PostgreSQL driver QPSQL is not installed";
        return false;
    }
    QSqlDatabase db = addSharedConnection(SharedConnection::name(sharedSerial));
    if (!db.open()) {
        qWarning() << "RecordDb: Failed to open the shared store:" << dbPath << db.lastError().text();
        problem = OpenProblem::Unreachable;
        return false;
    }
    QString error;
    switch (SharedSchema::prepare(db, &schemaVersion, &error)) {
    case SharedSchema::Outcome::Ready:
        break;
    case SharedSchema::Outcome::Newer:
        qWarning() << "RecordDb: the shared store's schema is newer than this program knows:" << schemaVersion
                   << "known" << SharedSchema::currentVersion;
        // The version prepare found stays in schemaVersion, where sharedSchemaVersion reads it for
        // the user's message.
        problem = OpenProblem::SchemaNewer;
        return false;
    case SharedSchema::Outcome::Failed:
        qWarning() << "RecordDb: Failed to create table:" << error;
        return false;
    }
    // A schema that prepare reports as ready includes record_patients, so no separate look for the
    // table is needed.
    patientTables = true;
    listenForChanges(db, false);
    problem = OpenProblem::None;
    return true;
}

// Works on the calling thread's connection name and then resets the serial, so a second call does
// nothing. It must run before a new serial is taken, because the old name is built from the old
// one.
void RecordDb::closeSharedConnection()
{
    if (sharedSerial == 0)
        return;
    // The opening thread's connection; a worker's goes with its thread.
    const QString name = SharedConnection::name(sharedSerial);
    if (QSqlDatabase::contains(name)) {
        // The false keeps database() from opening a closed connection just to close it. The
        // temporary handle is gone at the end of this statement, as removeDatabase needs: it warns
        // when a handle is still in use.
        QSqlDatabase::database(name, false).close();
        QSqlDatabase::removeDatabase(name);
    }
    sharedSerial = 0;
}

bool RecordDb::checkConnection()
{
    QMutexLocker locker(&mutex);
    if (!shared)
        return true;
    // A dropped connection often shows only when a statement fails. The first SELECT then fails
    // and is noted by runStatement, the second round gets a fresh connection, and a failure there
    // too means false. A connect that fails ends the loop at once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        QSqlDatabase db = connectionForThread();
        if (!db.isOpen())
            return false;
        QSqlQuery query(db);
        if (runStatement(query, QStringLiteral("SELECT 1"), {}, "RecordDb::checkConnection failed:"))
            return true;
    }
    return false;
}

// Stores the row and its digest in one transaction, with the UNIQUE recordKey deciding between
// workstations. The row goes in first because the digest refers to its id. Returns the new id, the
// id of the equal record already there, or 0 on refusal or failure.
int RecordDb::insertSharedRecord(QSqlDatabase &db, const QByteArray &recordData, const QByteArray &recordHdr,
                                 int duration, qint64 recordStartTick, const QString &label, const QString &deviceId)
{
    const QByteArray key = SharedSchema::recordKey(recordData, recordHdr, deviceId);
    QSqlQuery query(db);
    // Returns 0 so that a failing step can undo the transaction and report the failure in one
    // statement. It uses a query of its own, leaving the step's query untouched.
    const auto rollback = [&db]() {
        QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
        return 0;
    };
    if (!runStatement(query, QStringLiteral("BEGIN"), {}, "RecordDb::saveRecord failed:"))
        return 0;
    const qint64 lastId = lastIssuedId(db, "RecordDb::saveRecord failed:");
    if (lastId < 0)
        return rollback();
    // Checked before the insert, so a full store is refused without drawing another id from the
    // sequence.
    if (lastId >= highestNewId) {
        qWarning() << "RecordDb::saveRecord refused: the store's record ids are used up to" << highestNewId;
        return rollback();
    }
    if (!insertRecordRow(query, " RETURNING id", recordData, recordHdr, duration, recordStartTick, label, deviceId)
        || !query.next())
        return rollback();
    const qint64 id = query.value(0).toLongLong();
    // Waits for another workstation storing the same record right now; once
    // that one commits, this row is not wanted.
    QSqlQuery digest(db);
    // The digest covers the record data alone, for lookups, while the key also covers the header
    // and the device. Two devices delivering equal bytes thus share a digest but have different
    // keys, and both are stored.
    if (!runStatement(digest,
                      QStringLiteral("INSERT INTO record_digests (id, digest, recordKey) VALUES (:id, :digest, :key) "
                                     "ON CONFLICT (recordKey) DO NOTHING"),
                      {{":id", id},
                       {":digest", QCryptographicHash::hash(recordData, QCryptographicHash::Sha256)},
                       {":key", key}},
                      "RecordDb::saveRecord failed:"))
        return rollback();
    // No row affected means the key was taken. The rollback removes the records row inserted
    // above, which would otherwise remain as a duplicate without a digest. The SELECT then runs
    // outside the transaction and finds the committed row, or gives 0 if that record has been
    // deleted meanwhile.
    if (digest.numRowsAffected() == 0) {
        rollback();
        QSqlQuery existing(db);
        if (!runStatement(existing, QStringLiteral("SELECT id FROM record_digests WHERE recordKey = :key"),
                          {{":key", key}}, "RecordDb::saveRecord failed:")
            || !existing.next())
            return 0;
        const qint64 stored = existing.value(0).toLongLong();
        qInfo() << "RecordDb: the record is stored already (by another workstation), id" << stored << "device"
                << deviceId;
        return int(stored);
    }
    // Other connections see neither row before this succeeds, and PostgreSQL sends the trigger's
    // notification only at commit, so listeners never read too early.
    QSqlQuery commit(db);
    if (!runStatement(commit, QStringLiteral("COMMIT"), {}, "RecordDb::saveRecord failed:"))
        return rollback();
    return int(id);
}
