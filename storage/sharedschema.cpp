/*
 * Brings a PostgreSQL database to the schema this program knows and computes the key that
 * identifies a record across workstations. prepare runs in one transaction under an advisory lock:
 * it finds the present version, refuses a newer schema or a foreign records table, and otherwise
 * applies the missing steps in order. A failure rolls the whole upgrade back, so no half-made
 * schema remains. The triggers created here announce changes on the channel that the store's
 * listening connection subscribes to.
 */
#include "sharedschema.h"

#include <QCryptographicHash>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace SharedSchema {

// The trigger function below spells this channel out in its own text; the two must stay equal, or
// listeners hear nothing.
const char *const notifyChannel = "brivane_records";

namespace {

// The statements that bring a schema of version i to i + 1, in order.
const char *const toVersion1[] = {
    "CREATE TABLE brivane_schema (version INTEGER NOT NULL)",
    "CREATE TABLE records (id BIGSERIAL PRIMARY KEY, recordData BYTEA, recordHdr BYTEA, "
    "recordStartTick BIGINT, receiveTick BIGINT, sent INTEGER, auxInfoJson TEXT)",
    "CREATE INDEX records_receive ON records (receiveTick)",
    // recordKey is the guard across workstations: a second row of the same
    // record cannot be committed, whoever stores it.
    "CREATE TABLE record_digests (id BIGINT PRIMARY KEY REFERENCES records (id) ON DELETE CASCADE, "
    "digest BYTEA NOT NULL, recordKey BYTEA NOT NULL UNIQUE)",
    "CREATE INDEX record_digests_digest ON record_digests (digest)",
    "CREATE TABLE record_patients (id BIGINT PRIMARY KEY REFERENCES records (id) ON DELETE CASCADE, "
    "patientName TEXT NOT NULL DEFAULT '', hospitalNumber TEXT NOT NULL DEFAULT '', note TEXT NOT NULL DEFAULT '')",
    // The history outlives its record, as in the SQLite file.
    "CREATE TABLE record_patient_history (historyId BIGSERIAL PRIMARY KEY, recordId BIGINT NOT NULL, "
    "field TEXT NOT NULL, oldValue TEXT NOT NULL, newValue TEXT NOT NULL, osUser TEXT NOT NULL, "
    "changedTick BIGINT NOT NULL)",
    "CREATE INDEX record_patient_history_record ON record_patient_history (recordId)",
    "CREATE FUNCTION brivane_notify_change() RETURNS trigger LANGUAGE plpgsql AS "
    "$$BEGIN PERFORM pg_notify('brivane_records', TG_TABLE_NAME); RETURN NULL; END$$",
    "CREATE TRIGGER records_changed AFTER INSERT OR UPDATE OR DELETE ON records "
    "FOR EACH STATEMENT EXECUTE FUNCTION brivane_notify_change()",
    "CREATE TRIGGER record_patients_changed AFTER INSERT OR UPDATE OR DELETE ON record_patients "
    "FOR EACH STATEMENT EXECUTE FUNCTION brivane_notify_change()",
    "INSERT INTO brivane_schema (version) VALUES (0)",
};

struct Step
{
    const char *const *statements;
    int count;
};

// Indexed by the version a step starts from: entry 0 turns an empty database into version 1. A new
// version needs its entry at the end, since stores in use have already run the earlier ones.
const Step steps[currentVersion] = {
    {toVersion1, int(sizeof toVersion1 / sizeof *toVersion1)},
};

// Any constant, the same for every workstation of this program.
const char *const lockStatement = "SELECT pg_advisory_xact_lock(7305412906311)";

bool run(QSqlQuery &query, const char *statement, QString *error)
{
    if (query.exec(QString::fromLatin1(statement)))
        return true;
    if (error)
        *error = query.lastError().text();
    return false;
}

} // namespace

// Sets foundVersion to the version met before any step runs, so a fresh database reports 0 even
// after it has been prepared.
Outcome prepare(QSqlDatabase &db, int *foundVersion, QString *error)
{
    *foundVersion = 0;
    QSqlQuery query(db);
    if (!run(query, "BEGIN", error))
        return Outcome::Failed;
    const auto fail = [&db]() {
        QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
        return Outcome::Failed;
    };
    // The lock comes before the first look at the tables. Of two workstations opening an empty
    // database together, the second waits here, then finds the finished schema instead of creating
    // the tables again. PostgreSQL releases the lock when the transaction ends, by commit or
    // rollback.
    if (!run(query, lockStatement, error) || !run(query, "SELECT to_regclass('brivane_schema') IS NOT NULL", error)
        || !query.next())
        return fail();
    // Stays 0 when there is neither a version table nor a records table, which makes the loop
    // below start from the first step.
    int version = 0;
    if (query.value(0).toBool()) {
        if (!run(query, "SELECT max(version) FROM brivane_schema", error) || !query.next())
            return fail();
        version = query.value(0).toInt();
    } else if (!run(query, "SELECT to_regclass('records') IS NOT NULL", error) || !query.next()) {
        return fail();
    } else if (query.value(0).toBool()) {
        // A records table nobody versioned is not ours to change.
        if (error)
            *error = QStringLiteral("a records table without the brivane_schema version table");
        return fail();
    }
    *foundVersion = version;
    if (version > currentVersion) {
        QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
        return Outcome::Newer;
    }
    if (version == currentVersion) {
        // Nothing was changed, so rolling back only ends the transaction and frees the lock.
        QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
        return Outcome::Ready;
    }
    for (int v = version; v < currentVersion; ++v) {
        for (int i = 0; i < steps[v].count; ++i) {
            if (!run(query, steps[v].statements[i], error))
                return fail();
        }
    }
    // The first step inserts a version row of 0, so there is a row to update here even in a new
    // database. The number changes in the same transaction as the tables and cannot disagree with
    // them.
    if (!run(query, QStringLiteral("UPDATE brivane_schema SET version = %1").arg(currentVersion).toLatin1().constData(),
             error)
        || !run(query, "COMMIT", error))
        return fail();
    return Outcome::Ready;
}

QByteArray recordKey(const QByteArray &recordData, const QByteArray &recordHdr, const QString &deviceId)
{
    // Two fixed-length digests, then the id: no two different triples
    // make the same input.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Hashing each part first fixes its length at 32 bytes, so moving a byte from the end of the
    // data to the start of the header gives another key. Stored keys are compared with new ones,
    // so the order and the encoding must stay as they are.
    hash.addData(QCryptographicHash::hash(recordData, QCryptographicHash::Sha256));
    hash.addData(QCryptographicHash::hash(recordHdr, QCryptographicHash::Sha256));
    hash.addData(deviceId.toUtf8());
    return hash.result();
}

} // namespace SharedSchema
