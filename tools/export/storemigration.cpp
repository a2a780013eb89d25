/*
 * Copies the records of a SQLite file into the shared PostgreSQL store. run() first has RecordDb
 * prepare the store, then opens both sides under their own connection names, lists the ids and
 * takes them one by one. Each record is read from the file in full, looked up by its key, inserted
 * if absent, compared and committed. A record that fails is rolled back, named on the error stream
 * and counted, and the loop goes on; a failure before the loop ends the run at once.
 */
#include "storemigration.h"

#include "auxinfo.h"
#include "recorddb.h"
#include "sharedschema.h"
#include "storelocation.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTextStream>
#include <QVariant>
#include <QVector>

namespace {

const char *const sourceConnection = "BrivaneMigrateSource";
const char *const targetConnection = "BrivaneMigrateTarget";

// One row of the file's records table. The ticks and the sent flag stay QVariant so that a NULL in
// the file arrives as NULL and does not turn into 0.
struct SourceRecord
{
    qint64 id = 0;
    QByteArray recordData;
    QByteArray recordHdr;
    QVariant recordStartTick;
    QVariant receiveTick;
    QVariant sent;
    QString auxInfoJson;
};

// One change of a patient's data. run() fills it by position, so the order of these members must
// match the columns of its history SELECT.
struct HistoryRow
{
    QString field, oldValue, newValue, osUser;
    qint64 changedTick = 0;
};

// Looks in sqlite_master, which only SQLite has, so this is for the source connection and not for
// the shared store.
bool hasTable(const QSqlDatabase &db, const QString &table)
{
    QSqlQuery query(db);
    query.prepare(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = :name"));
    query.bindValue(QStringLiteral(":name"), table);
    return query.exec() && query.next();
}

// Runs one prepared statement; false with error set.
bool exec(QSqlQuery &query, const QString &statement, const QVariantList &values, QString &error)
{
    // The server prepares no BEGIN or COMMIT: those go as they are.
    bool done = false;
    if (values.isEmpty()) {
        done = query.exec(statement);
    } else {
        // Values go to the ? marks by position, so their order in the list must be that of the
        // marks in the statement.
        query.prepare(statement);
        for (int i = 0; i < values.size(); ++i)
            query.bindValue(i, values.at(i));
        done = query.exec();
    }
    if (done)
        return true;
    error = query.lastError().text();
    return false;
}

// Closes and removes both connections on every way out of run(). The false keeps database() from
// opening a connection just to close it, and a name that was never added does no harm, so early
// returns are covered too.
class Connections
{
public:
    ~Connections()
    {
        for (const char *name : {sourceConnection, targetConnection}) {
            QSqlDatabase::database(QLatin1String(name), false).close();
            QSqlDatabase::removeDatabase(QLatin1String(name));
        }
    }
};

} // namespace

StoreMigration::StoreMigration(QTextStream &out, QTextStream &err) : out(out), err(err)
{
}

int StoreMigration::run(const QString &sqliteFile, const StoreLocation &target)
{
    const auto fail = [this](const QString &message) {
        err << "brivane-export: " << message << "\n";
        err.flush();
        return 1;
    };
    if (!QFileInfo(sqliteFile).isFile())
        return fail(QStringLiteral("no such database file %1").arg(sqliteFile));
    // Must stay declared ahead of source and db. Locals are destroyed in reverse order, so those
    // handles are gone when this destructor removes the connections, as Qt requires.
    Connections connections;
    Q_UNUSED(connections)
    {
        // Made or upgraded as every workstation would, and refused where a
        // workstation would refuse it.
        RecordDb shared;
        // The enclosing block ends this RecordDb before the copy opens its own connection to the
        // store.
        if (!shared.openShared(target))
            return fail(QStringLiteral("cannot open the shared store %1 (see the lines above)")
                            .arg(target.displayName()));
    }
    QSqlDatabase source = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QLatin1String(sourceConnection));
    source.setDatabaseName(sqliteFile);
    source.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QLatin1String(targetConnection));
    QString error;
    if (!target.configure(db, &error))
        return fail(error);
    if (!source.open())
        return fail(QStringLiteral("cannot read %1: %2").arg(sqliteFile, source.lastError().text()));
    if (!db.open())
        return fail(QStringLiteral("cannot connect to %1: %2").arg(target.displayName(), db.lastError().text()));
    // A file may lack either table; its records are then copied without patients or without
    // history.
    const bool patients = hasTable(source, QStringLiteral("record_patients"));
    const bool history = hasTable(source, QStringLiteral("record_patient_history"));

    // The whole list is read up front, so no query over the table stays open while the records are
    // copied.
    QList<qint64> ids;
    {
        QSqlQuery query(source);
        query.setForwardOnly(true);
        if (!query.exec(QStringLiteral("SELECT id FROM records ORDER BY id")))
            return fail(QStringLiteral("cannot read %1: %2").arg(sqliteFile, query.lastError().text()));
        while (query.next())
            ids << query.value(0).toLongLong();
        // next() also returns false when the walk breaks off on an error. Without this check the
        // remaining records would be left out and the run could still return 0.
        if (query.lastError().isValid())
            return fail(QStringLiteral("cannot read every record of %1: %2").arg(sqliteFile, query.lastError().text()));
    }

    // Each id ends up in exactly one of copied, present and failed, so these three add up to the
    // number of ids.
    int copied = 0, present = 0, failed = 0, patientRows = 0, historyRows = 0, patientConflicts = 0;
    for (const qint64 id : qAsConst(ids)) {
        SourceRecord record;
        record.id = id;
        PatientInfo patient;
        QVector<HistoryRow> changes;
        QString problem;
        {
            // This fails in two ways: the statement fails and sets problem, or no row comes back
            // and problem stays empty, in which case the message takes the query's own error.
            QSqlQuery query(source);
            if (!exec(query,
                      QStringLiteral("SELECT recordData, recordHdr, recordStartTick, receiveTick, sent, auxInfoJson "
                                     "FROM records WHERE id = ?"),
                      {id}, problem)
                || !query.next()) {
                err << "brivane-export: record " << id << " cannot be read from the file, not copied: "
                    << (problem.isEmpty() ? query.lastError().text() : problem) << "\n";
                ++failed;
                continue;
            }
            record.recordData = query.value(0).toByteArray();
            record.recordHdr = query.value(1).toByteArray();
            record.recordStartTick = query.value(2);
            record.receiveTick = query.value(3);
            record.sent = query.value(4);
            record.auxInfoJson = query.value(5).toString();
        }
        if (patients && !PatientTables::read(source, id, patient, &problem)) {
            err << "brivane-export: the patient of record " << id << " cannot be read, not copied: " << problem << "\n";
            ++failed;
            continue;
        }
        // Reading by historyId means the rows are inserted in the order the file recorded them.
        if (history) {
            QSqlQuery query(source);
            if (!exec(query,
                      QStringLiteral("SELECT field, oldValue, newValue, osUser, changedTick FROM "
                                     "record_patient_history WHERE recordId = ? ORDER BY historyId"),
                      {id}, problem)) {
                err << "brivane-export: the history of record " << id << " cannot be read, not copied: " << problem
                    << "\n";
                ++failed;
                continue;
            }
            while (query.next())
                changes.append({query.value(0).toString(), query.value(1).toString(), query.value(2).toString(),
                                query.value(3).toString(), query.value(4).toLongLong()});
        }
        // Parsed only for the device id, which goes into the key beside the data and the header;
        // the JSON itself is copied as text.
        RecordInfo info;
        readAuxInfoJson(record.auxInfoJson, info);
        const QByteArray key = SharedSchema::recordKey(record.recordData, record.recordHdr, info.deviceId);

        // One transaction per record: a record is in the shared store with
        // its patient and history, or not at all.
        QSqlQuery query(db);
        bool ok = exec(query, QStringLiteral("BEGIN"), {}, problem);
        qint64 targetId = 0;
        bool isNew = false;
        if (ok) {
            // The file's id is no use for finding a record in the store, so the lookup goes by
            // key. targetId stays 0 when nothing matches.
            ok = exec(query, QStringLiteral("SELECT id FROM record_digests WHERE recordKey = ?"), {key}, problem);
            if (ok && query.next())
                targetId = query.value(0).toLongLong();
        }
        if (ok && targetId == 0) {
            // The store assigns its own id and RETURNING hands it back: record 7 of the file may
            // become 912 there. The digest, patient and history rows below must therefore use
            // targetId, never id.
            ok = exec(query,
                      QStringLiteral("INSERT INTO records (recordData, recordHdr, recordStartTick, receiveTick, sent, "
                                     "auxInfoJson) VALUES (?, ?, ?, ?, ?, ?) RETURNING id"),
                      {record.recordData, record.recordHdr, record.recordStartTick, record.receiveTick, record.sent,
                       record.auxInfoJson},
                      problem)
                 && query.next();
            if (ok) {
                targetId = query.value(0).toLongLong();
                isNew = true;
                // Written in the same transaction as the record, so a later run finds the key of
                // each record that was committed here.
                ok = exec(query,
                          QStringLiteral("INSERT INTO record_digests (id, digest, recordKey) VALUES (?, ?, ?)"),
                          {targetId, QCryptographicHash::hash(record.recordData, QCryptographicHash::Sha256), key},
                          problem);
            }
        }
        int newHistory = 0;
        bool newPatient = false;
        bool conflict = false;
        // Also done for a record that was already in the store, which can thus still gain its
        // patient. An empty patient in the file leaves the store's entry alone.
        if (ok && !patient.isEmpty()) {
            ok = exec(query,
                      QStringLiteral("INSERT INTO record_patients (id, patientName, hospitalNumber, note) "
                                     "VALUES (?, ?, ?, ?) ON CONFLICT (id) DO NOTHING"),
                      {targetId, patient.name, patient.hospitalNumber, patient.note}, problem);
            // No affected row means that the store already had a patient for this record. It is
            // read back, and only a different one counts as a conflict; the same patient met again
            // in a second run does not.
            newPatient = ok && query.numRowsAffected() > 0;
            if (ok && !newPatient) {
                PatientInfo there;
                ok = PatientTables::read(db, targetId, there, &problem);
                // Entered on the ward meanwhile: the ward's entry stays.
                conflict = ok && there != patient;
            }
        }
        for (const HistoryRow &change : qAsConst(changes)) {
            if (!ok)
                break;
            // The six values are bound twice, first for the new row and then for the search that
            // skips an equal row already there. The casts give the server the types, which it does
            // not take from the target columns for bare parameters in a SELECT list.
            ok = exec(query,
                      QStringLiteral("INSERT INTO record_patient_history (recordId, field, oldValue, newValue, osUser, "
                                     "changedTick) SELECT CAST(? AS BIGINT), CAST(? AS TEXT), CAST(? AS TEXT), CAST(? AS TEXT), "
                                     "CAST(? AS TEXT), CAST(? AS BIGINT) WHERE NOT EXISTS (SELECT 1 FROM "
                                     "record_patient_history WHERE recordId = ? AND field = ? AND oldValue = ? AND "
                                     "newValue = ? AND osUser = ? AND changedTick = ?)"),
                      {targetId, change.field, change.oldValue, change.newValue, change.osUser, change.changedTick,
                       targetId, change.field, change.oldValue, change.newValue, change.osUser, change.changedTick},
                      problem);
            // A row that was skipped adds 0, so this counts only rows really inserted.
            newHistory += ok ? query.numRowsAffected() : 0;
        }
        // Read back inside the transaction: what commits is what was compared.
        if (ok) {
            ok = exec(query, QStringLiteral("SELECT recordData, recordHdr, auxInfoJson FROM records WHERE id = ?"),
                      {targetId}, problem)
                 && query.next();
            // The analysis is compared only for a record inserted just now. One found by its key
            // may carry another analysis in the store, and that is left as it is.
            if (ok && (query.value(0).toByteArray() != record.recordData
                       || query.value(1).toByteArray() != record.recordHdr
                       || (isNew && query.value(2).toString() != record.auxInfoJson))) {
                problem = QStringLiteral("the copy differs from the file when read back");
                ok = false;
            }
        }
        // A failed COMMIT counts as a failed record like any other error.
        if (ok)
            ok = exec(query, QStringLiteral("COMMIT"), {}, problem);
        if (!ok) {
            // After an error PostgreSQL refuses further statements until the transaction ends, so
            // without this the records that follow would fail as well.
            QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
            err << "brivane-export: record " << id << " not copied: " << problem << "\n";
            ++failed;
            continue;
        }
        (isNew ? copied : present) += 1;
        // The totals grow only after the commit, so rows that were rolled back are not in the
        // summary.
        patientRows += newPatient ? 1 : 0;
        historyRows += newHistory;
        // The record itself is in the store, so a patient conflict is reported but is no failure.
        if (conflict) {
            ++patientConflicts;
            err << "brivane-export: record " << id << " has another patient in the shared store (record "
                << targetId << "); the shared store's entry was kept\n";
        }
    }
    out << "records in the file: " << ids.size() << ", copied: " << copied << ", already in the shared store: "
        << present << ", not copied: " << failed << "; patients copied: " << patientRows
        << ", history rows copied: " << historyRows << ", patients kept as the shared store has them: "
        << patientConflicts << "\n";
    out.flush();
    err.flush();
    // One failed record is enough for 1, though the others stay committed: with 10 ids, 7 copied,
    // 2 present and 1 failed, the run returns 1.
    return failed == 0 ? 0 : 1;
}
